#pragma once
// Placeholder until the view kit lands.

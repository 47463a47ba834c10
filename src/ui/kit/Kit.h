#pragma once

// The whole view kit in one include.
#include "Accessibility.h"
#include "Card.h"
#include "Controls.h"
#include "Divider.h"
#include "FocusRingStyle.h"
#include "Icons.h"
#include "Platform.h"
#include "Style.h"
#include "SymbolLabel.h"
#include "WrappedLabel.h"

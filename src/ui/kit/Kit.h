#pragma once

// The whole view kit in one include.
#include "ui/kit/Accessibility.h"
#include "ui/kit/Announcer.h"
#include "ui/kit/Card.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Divider.h"
#include "ui/kit/FocusRingStyle.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Platform.h"
#include "ui/kit/ReflowLayout.h"
#include "ui/kit/Style.h"
#include "ui/kit/SymbolLabel.h"
#include "ui/kit/WrappedLabel.h"

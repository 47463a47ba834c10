#pragma once

#include "config/ConfigDraft.h"

// The draft the save-once probe writes over the base text; the crash test predicts its text.
inline ConfigDraft otherDraft(ConfigDraft draft)
{
    draft.hotkeyMode = draft.hotkeyMode == u"toggle" ? QStringLiteral("push_to_talk") : QStringLiteral("toggle");
    draft.trigger = QStringLiteral("ctrl+alt+space, f9");
    draft.vadThreshold = draft.vadThreshold + 0.25;
    draft.trayEnabled = !draft.trayEnabled;
    return draft;
}

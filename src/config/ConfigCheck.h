#pragma once

#include "config/ConfigDraft.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

// The last look before a save: reads the old and the new file text with a real TOML parser, so that
// the line-level writer never leaves the dictation tool a file it reads differently than intended.
class ConfigCheck {
    Q_DECLARE_TR_FUNCTIONS(ConfigCheck)
public:
    // One sentence saying why newText must not replace oldText, or nothing when it may. A text that was not
    // valid TOML before is not held to TOML's rules afterwards, but where it has become TOML, TOML must read
    // every managed key the line rules see in it; every new text must read back, by the program's own reader,
    // as the draft saved.
    static std::optional<QString> refusal(const QString &oldText, const QString &newText, const ConfigDraft &draft);
};

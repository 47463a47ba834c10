// Putting a draft's values into a configuration text in place, and the value encodings.
#pragma once

#include "config/ConfigDraft.h"

#include <QString>

#include <vector>

class ConfigText;

// Puts values into a configuration text in place: only the lines of the keys it writes change, every other
// byte stays. Pure functions of text.
class ConfigWriter {
public:
    // One key's value into text, as one update of a save.
    static QString replacing(const QString &section, const QString &key, const QString &value, const QString &text);
    // All 18 keys of the draft into text in one pass, with the result of applying them one after another.
    static QString savedText(const ConfigDraft &draft, const QString &text);
    // A span of the old text and the text written in its place, as offsets into the old and the new text.
    struct Span {
        qsizetype oldFrom;
        qsizetype oldTo;
        qsizetype newFrom;
        qsizetype newTo;
    };
    struct Written {
        QString text;
        std::vector<Span> spans; // in text order
    };
    // The same, with the spans it wrote. A key whose field the draft holds as `base` does, the draft the caller
    // made of this text, counts as unedited; one whose value in a TOML text is of another type than its field's
    // then keeps its value as it stands.
    static Written written(const ConfigText &text, const ConfigDraft &draft, const ConfigDraft &base);
    // The same with the base a fresh load of the text gives.
    static Written written(const ConfigText &text, const ConfigDraft &draft);
    // Whether that gives the text again, byte for byte; a save that would change nothing makes no new text.
    static bool writesSame(const ConfigText &text, const ConfigDraft &draft);

    static QString stringValue(const QString &text);
    static QString arrayValue(const QString &hotkeys);
    static QString flagValue(bool flag);
    static QString numberValue(double number);
    static QString encodedValue(const ConfigKey &row, const ConfigDraft &draft);
};

#pragma once

#include "config/ConfigDraft.h"

#include <QString>

// Puts values into a configuration text in place: only the lines of the keys it writes change, every other
// byte stays. Pure functions of text.
class ConfigWriter {
public:
    // One key's value into text, as one update of a save.
    static QString replacing(const QString &section, const QString &key, const QString &value, const QString &text);
    // All 18 keys of the draft into text in one pass, with the result of applying them one after another.
    static QString savedText(const ConfigDraft &draft, const QString &text);

    static QString stringValue(const QString &text);
    static QString arrayValue(const QString &hotkeys);
    static QString flagValue(bool flag);
    static QString numberValue(double number);
    static QString encodedValue(const ConfigKey &row, const ConfigDraft &draft);
};

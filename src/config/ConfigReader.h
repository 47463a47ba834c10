// Reading a configuration text into a draft, by TOML's rules or the line rules.
#pragma once

#include "config/ConfigDraft.h"

#include <QString>
#include <QStringList>

class ConfigText;

// Reads a configuration text into a draft. A text that is TOML is read as TOML reads it, for every value
// whose type fits its field; everything else by the line rules, which never fail.
class ConfigReader {
public:
    static ConfigDraft parse(const QString &text);
    static ConfigDraft read(const ConfigText &text);
    // The line rules' decodings of a raw value.
    static QString scalar(const QString &value);
    static QString arrayText(const QString &value);
    // The hotkey-list text of TOML's items: each trimmed, empty ones dropped, joined by ", ".
    static QString hotkeyText(const QStringList &items);
};

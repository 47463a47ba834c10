#pragma once

#include "TomlOracle.h"
#include "config/ConfigDraft.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a save must keep, worked out without the writer's own line rules or TOML check, so that the fuzz
// targets compare the library against something other than itself.
class SaveOracle {
public:
    // The draft as the saved file gives it back. This is the one definition of what the writer's encodings
    // keep: texts lose the control characters that no single-line TOML string may hold (U+0000-U+0008,
    // U+000A-U+001F, U+007F); a number keeps what "%.2f" prints below 1e15 in magnitude, and itself from there
    // on; a hotkey list loses the same characters, is then cut at the commas that are not the comma key (one
    // right after a "+", or standing alone), each piece trimmed, empty pieces dropped, the rest joined by ", ".
    static ConfigDraft surviving(const ConfigDraft &draft);
    static QString survivingText(const QString &text);
    static QString survivingHotkeys(const QString &hotkeys);
    // A hotkey text's hotkeys, split and trimmed as a save writes them, joined by ", "; nothing removed.
    static QString hotkeyItems(const QString &hotkeys);
    static double survivingNumber(double number);

    // The fields in which a and b differ (NaN equals NaN), or nothing. skipEnabled leaves out the two
    // fields kept under the key "enabled", for texts where that key stands more than twice.
    static std::optional<QString> difference(const ConfigDraft &a, const ConfigDraft &b, bool skipEnabled = false);

    // Whether a line looks like one of the 18 keys' lines, whatever its table: the only lines a save may
    // replace or drop. Loose on purpose: it never misses a managed line.
    static bool isManagedLooking(QStringView line, bool firstLine);
    // How often lines that look like managed keys name each key; the text "holds each managed key at most
    // once" when no key but "enabled" is named twice and "enabled" at most twice.
    enum class KeyCount { AtMostOnce, EnabledTwice, Repeated };
    static int linesNaming(const QString &text, QStringView key);
    static KeyCount managedKeyCount(const QString &text);

    // Nothing when `after` is `before` with only managed lines replaced or dropped (with the inner lines of a
    // value that may span lines) and only writer-form key lines, plain headers of managed tables and empty
    // lines added; else the first line that a save must not have lost or changed.
    static std::optional<QString> unmanagedLinesKept(const QString &before, const QString &after);

    // For texts that toml11 accepts before and after a save: nothing when every statement of `before` stands
    // in `after`, in order, with its kind, table and key, and byte for byte unless its key path is a managed
    // key or a managed table (an inline table); every statement of `after` not so paired must be one a save
    // adds: an empty line, the header of a managed table, or a line of a managed key. Else the first break.
    // Where the oracle's scanner cannot follow one of the texts, nothing is judged: *unjudged says why.
    static std::optional<QString> statementsKept(const QString &before, const QString &after, QString *unjudged);

    // Nothing when toml11's value is the draft's field in the writer's form (a hotkey list as an array of
    // strings whose non-empty items joined by ", " give the field); else why not.
    static std::optional<QString> fieldFault(const TomlOracle::Value *value, const ConfigKey &key,
                                             const ConfigDraft &expected);
    // Whether an untouched key's value `now` is its old value `was`, or the writer's form of it: a string's
    // quotes, a hotkey string becomes the array of its hotkeys, a number a float as survivingNumber gives it.
    static bool keptUntouched(const TomlOracle::Value &was, const TomlOracle::Value *now, const ConfigKey &key);
    // Nothing when every key but the given rows' reads the same in after as in before; the managed tables a
    // save created and left empty do not count.
    static std::optional<QString> othersKept(TomlOracle::Value before, TomlOracle::Value after,
                                             const QList<const ConfigKey *> &rows);
    // The managed table that a save may not write into: one that is an array of tables, or a name at the top
    // level that holds a value other than a table. Empty when there is none.
    static QString blockedTable(const TomlOracle::Value &root);
    // The deepest nesting of arrays a save checks; a file whose values nest deeper may be refused.
    static constexpr int deepestChecked = 256;
    static QStringList managedTables();
};

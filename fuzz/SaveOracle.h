#pragma once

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

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
    static bool isStrictUtf8(const QByteArray &bytes);

    static bool isValidToml(const QByteArray &utf8);
    // For a `before` that is valid TOML: nothing when `after` is valid TOML, every key that no row of the
    // key table names has its old value, and the 18 keys read as `expected`; else what went wrong.
    static std::optional<QString> tomlFault(const QByteArray &before, const QByteArray &after, const ConfigDraft &expected);
    // For a save without an edit of a valid TOML text: nothing when every managed key TOML gave reads the same
    // afterwards, but for the writer's forms (a string's quotes, a hotkey string becomes an array of its
    // hotkeys without control characters, a number a float as survivingNumber gives it); else the first that
    // does not.
    static std::optional<QString> untouchedFault(const QByteArray &before, const QByteArray &after);
};

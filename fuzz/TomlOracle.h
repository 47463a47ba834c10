#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <toml.hpp>

#include <optional>
#include <string>

#if TOML11_VERSION_MAJOR >= 4
// toml11 4 keeps the comments with each value and counts them when comparing; the oracle compares the values
// alone, as toml11 3 does.
struct TomlValueConfig : toml::type_config {
    using comment_type = toml::discard_comments;
};
using TomlValue = toml::basic_value<TomlValueConfig>;
#else
using TomlValue = toml::value;
#endif

// TOML as a second implementation reads it (toml11, which the configuration library never uses), and the
// statements of a valid TOML text as a scanner of its own sees them: the fuzz targets judge the library's
// reader and writer by these alone.
class TomlOracle {
public:
    using Value = TomlValue;

    // A string value's UTF-8 bytes (toml11 3 wraps them in a type of its own, toml11 4 does not).
    static const std::string &text(const Value &string) { return string.as_string(); }

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
    static bool isStrictUtf8(const QByteArray &bytes);

    // The document, or nothing when the bytes are no valid TOML (strict UTF-8 included).
    static std::optional<Value> parsed(const QByteArray &utf8, QString *error = nullptr);
    static bool isValid(const QByteArray &utf8) { return parsed(utf8).has_value(); }

    // The value at table.key, or nothing where the path leads through something other than a table.
    static const Value *find(const Value &root, const QString &table, const QString &key);
    // How deep arrays and tables nest in a value: 0 for a plain value, 1 for an array or table of plain values.
    static int depth(const Value &value);
    // Deep equality of two values, a NaN equal to a NaN.
    static bool same(const Value &a, const Value &b);
    // The first path at which a and b differ, or nothing.
    static std::optional<QString> difference(const Value &a, const Value &b, const QString &path = QString());

    // One statement of a valid TOML text: its kind, the table it stands in (a header: the table it opens),
    // its key path as TOML decodes it, and its lines as they stand, without the final line feed.
    struct Statement {
        enum class Kind { Blank, Comment, Table, ArrayTable, KeyValue };
        Kind kind = Kind::Blank;
        QStringList table;
        QStringList key;
        QString text;
        int line = 0; // 1-based line of its start
    };
    // The statements of a text that parsed() accepts; nothing when the scanner cannot follow it.
    static std::optional<QList<Statement>> statements(const QString &text);
};

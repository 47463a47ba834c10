// The statements of a configuration text (headers, key lines with their spans, comments) as reader and writer see them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <limits>
#include <optional>
#include <vector>

// The statements of a configuration text as the reader and the writer both see them, so that the line the
// writer replaces is the line the reader reads: headers, key lines with their indentation, key, value span
// and the lines it takes, comments, blanks and lines neither can use. A text that is TOML (isToml()) is split
// by TOML's grammar, each value spanning exactly its tokens; any other text by the line rules, line by line,
// where a value that never closes is its first line alone. Linear in the text's length.
class ConfigText {
public:
    enum class Rules : quint8 {
        Auto,  // TOML's grammar when the whole text follows it, else the line rules
        Lines, // the line rules only
    };
    enum class Kind : quint8 {
        Other,       // no header, no key: ignored by the reader, kept by the writer
        Blank,       // nothing but white space
        Comment,     // begins with "#"
        Header,      // a table header; name() is the table's name
        ArrayHeader, // a header of an array of tables; name() is the array's name
        Key,         // a key line; name() is the key, value() its raw value
        Inner,       // a line inside a value that began on an earlier line
    };

    // What a header or key line of a TOML text has that the line rules do not see.
    struct TomlStatement {
        bool dotted = false; // a name of several parts; nameStart and nameEnd span it as spelled
    };

    // A position in the text. Kept in 32 bits, so that the scan of a large file stays a fraction of the text's
    // own size: a configuration text is at most 16 MiB (ConfigFile::sizeLimit), far below what they hold.
    using Position = qint32;
    static constexpr qsizetype maxLength = std::numeric_limits<Position>::max() - 1;

    struct Line {
        Position start = 0;     // first character of the content (after a leading byte-order mark)
        Position end = 0;       // end of the content, before the line's own ending
        Position next = 0;      // start of the following line; equals end when the line has no ending
        Position indentEnd = 0; // end of the leading run of spaces and tabs
        Position nameStart = 0; // header and key: the name as spelled, when not quoted
        Position nameEnd = 0;
        Position valueStart = 0; // key: the value, white space trimmed; by the line rules on its
        Position valueEnd = 0;   // own line, in a TOML text up to its last token, maybe lines later
        Position last = 0;       // key: index of the last line its value takes
        Position comment = -1;   // key: where the blanks before a comment after its value begin, on its last line
        Position quoted = -1;    // header and key: the decoded name, when a single quoted part (see name())
        Kind kind = Kind::Other;
        TomlStatement toml; // what only TOML's grammar tells; left as it is by the line rules
    };

    // A value as TOML gives it, for the types the key table knows.
    struct TomlValue {
        enum class Type : quint8 { String, Boolean, Number, StringArray, Other };
        Type type = Type::Other;
        QString string;
        bool boolean = false;
        double number = 0;
        QStringList items;
    };

    explicit ConfigText(const QString &text, Rules rules = Rules::Auto);
    // Whether the text is TOML: it follows TOML's grammar, defines no key or table twice and holds only real
    // dates, so that statements and values are TOML's own. Every part of the program asks this one question.
    bool isToml() const { return m_toml; }
    // The index of the line where the text leaves TOML's grammar or table rules; -1 when it is TOML or was read
    // by the line rules alone.
    qsizetype notTomlLine() const { return m_notToml; }

    const QString &text() const { return m_text; }
    const std::vector<Line> &lines() const { return m_lines; }
    QStringView name(const Line &line) const;
    // The raw value of a key line, all its lines joined by line feeds, white space trimmed.
    QString value(qsizetype index) const;
    QStringView indentation(const Line &line) const;
    // The ending for lines the writer adds: CRLF when every line break of the text is one, else LF.
    QString lineBreak() const { return m_crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"); }

    // Character rules shared by the reader and the writer.
    static bool isWhiteSpace(QChar c);
    static bool isWhiteSpaceOrLineBreak(QChar c);
    static QStringView trimmedWhiteSpace(QStringView s);
    static QStringView trimmedWhiteSpaceAndLineBreaks(QStringView s);
    // Whether a name may stand in TOML as a bare key, without quotes.
    static bool isBareKey(QStringView name);
    // True when s[pos] is a user-perceived character on its own (no combining mark after it, no prepend before).
    static bool isSingle(QStringView s, qsizetype pos);
    // Index of the first c at or after from that is a character on its own, or -1.
    static qsizetype indexOfSingle(QStringView s, QChar c, qsizetype from = 0);

    struct TomlString {
        QString content;
        qsizetype end = 0; // index after the closing delimiter
    };
    // Reads the TOML string that starts at s[pos] (a quote), or nothing when it does not close.
    static std::optional<TomlString> readString(QStringView s, qsizetype pos);

    // A key line's value as TOML reads it; only for a TOML text.
    TomlValue tomlValue(const Line &line) const { return tomlValueAt(line.valueStart); }
    // The value that begins at a position of a TOML text.
    TomlValue tomlValueAt(qsizetype position) const;
    // The parts of a dotted key or header of a TOML text, decoded.
    QStringList keyParts(const Line &line) const;
    // The entries of a key line's inline table, in a TOML text: each key's parts and value tokens.
    struct InlineEntry {
        QStringList parts;
        qsizetype valueStart = 0;
        qsizetype valueEnd = 0;
    };
    struct InlineTable {
        std::vector<InlineEntry> entries;
        qsizetype close = 0; // the closing brace
    };
    std::optional<InlineTable> inlineTable(const Line &line) const;
    // Spans of the number tokens of a TOML text (integers and floats, not inside strings or comments).
    static std::optional<std::vector<std::pair<qsizetype, qsizetype>>> numberSpans(const QString &text);

private:
    // What the line rules learn of values that never close, so that many of them stay linear.
    struct SpanMemo;

    qsizetype readToml();
    void classify(qsizetype index, SpanMemo &memo);
    bool readHeader(Line &line, qsizetype from, qsizetype to);
    bool readKey(Line &line, qsizetype from, qsizetype to);
    bool startsWithKey(const Line &line) const;
    qsizetype commentAfterValue(const Line &line) const;
    qsizetype spanEnd(qsizetype index, SpanMemo &memo) const;
    void setName(Line &line, qsizetype from, qsizetype to);

    QString m_text;
    std::vector<Line> m_lines;
    // The decoded names of quoted headers and keys, which are few: a line holds the index of its own.
    QStringList m_quotedNames;
    bool m_crlf = false;
    bool m_toml = false;
    qsizetype m_notToml = -1;
};

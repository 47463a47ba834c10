#include "TomlOracle.h"

#include "FuzzCase.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <limits>
#include <sstream>

namespace {

// Brings a written key path to one spelling for comparing: a . "b" becomes a.b. It is textual
// only: escapes stay undecoded, and "x.y" keeps its quotes, because splitting at the dot leaves
// neither half with a matching pair.
QString plainPath(QString path)
{
    static const QRegularExpression around(QStringLiteral("[ \\t]*\\.[ \\t]*"));
    path.replace(around, QStringLiteral("."));
    QStringList parts = path.split(u'.');
    // The size test keeps a part that is a single quote character from counting as its own opening
    // and closing quote.
    for (QString &part : parts)
        if (part.size() >= 2 && (part.front() == u'"' || part.front() == u'\'') && part.back() == part.front())
            part = part.mid(1, part.size() - 2);
    return parts.join(u'.');
}

QByteArray withNumbersInRange(const QByteArray &utf8);

// For each line of a text, whether it starts inside a multi-line string: such a line is no statement. Follows
// the quotes, escapes and comments of the whole text, as one quote kind inside another, or a quote in a comment,
// must not turn the state.
QList<bool> startsInString(QStringView text)
{
    enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    In in = In::Code;
    QList<bool> starts{false};
    const auto triple = [&](qsizetype i, QChar q) {
        return i + 2 < text.size() && text[i] == q && text[i + 1] == q && text[i + 2] == q;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            // A string on one line or a comment ends with its line, also where it is left open.
            if (in != In::MultiBasic && in != In::MultiLiteral)
                in = In::Code;
            starts << (in != In::Code);
            continue;
        }
        switch (in) {
        case In::Code:
            if (c == u'#') {
                in = In::Comment;
            } else if (c == u'"' || c == u'\'') {
                const bool multi = triple(i, c);
                in = c == u'"' ? (multi ? In::MultiBasic : In::Basic) : (multi ? In::MultiLiteral : In::Literal);
                if (multi)
                    i += 2;
            }
            break;
        case In::Comment:
            break;
        case In::Basic:
        case In::Literal:
            if (in == In::Basic && c == u'\\' && i + 1 < text.size() && text[i + 1] != u'\n')
                ++i;
            else if (c == (in == In::Basic ? u'"' : u'\''))
                in = In::Code;
            break;
        case In::MultiBasic:
        case In::MultiLiteral: {
            const QChar q = in == In::MultiBasic ? u'"' : u'\'';
            if (in == In::MultiBasic && c == u'\\' && i + 1 < text.size() && text[i + 1] != u'\n') {
                ++i;
            } else if (triple(i, q)) {
                i += 2;
                // Up to two quotes right before the closing three belong to the string.
                for (int extra = 0; extra < 2 && i + 1 < text.size() && text[i + 1] == q; ++extra)
                    ++i;
                in = In::Code;
            }
            break;
        }
        }
    }
    return starts;
}

// toml11 3.7 lets a later header or dotted key run through a key that holds an array written in place
// ("a = [{ b = 1 }]", then "[a.c]"; "t = { x = [{}], x.y = 1 }"), which TOML forbids, and crashes on some of
// them. This looser reading finds such a text first, so that toml11 never sees it: at worst it takes a valid
// text for no TOML, and the checks that need TOML then pass it by.
bool extendsStaticArray(const QByteArray &utf8)
{
    static const QRegularExpression header(QStringLiteral("^[ \\t]*\\[\\[?[ \\t]*([^\\]]*?)[ \\t]*\\]"));
    static const QRegularExpression array(QStringLiteral("^[ \\t]*([^=#\\[{]+?)[ \\t]*=[ \\t]*\\["));
    static const QRegularExpression keyLine(QStringLiteral("^[ \\t]*([^=#\\[\\]{}]+?)[ \\t]*=[ \\t]*(\\{)?"));
    // The keys of one inline table: each after its brace or comma, with whether it holds an array.
    static const QRegularExpression inlineKey(QStringLiteral("[{,][ \\t]*([^=,#{}\\[\\]]+?)[ \\t]*=[ \\t]*(\\[)?"));
    const QString text = QString::fromUtf8(utf8);
    if (!text.contains(u'[') || !text.contains(u']'))
        return false;
    QString table;
    QStringList arrays;
    QStringList paths;
    QStringList headers;
    // Each "[[x]]" opens an element of its own: a path through an array of tables names its element ("x#2"), so
    // that an array in one element and a table of the same name in another do not meet.
    QHash<QString, int> elements;
    const auto scoped = [&](const QString &path) {
        QString out;
        for (const QString &part : path.split(u'.')) {
            out += (out.isEmpty() ? QString() : QStringLiteral(".")) + part;
            if (const auto it = elements.constFind(out); it != elements.cend())
                out += u'#' + QString::number(*it);
        }
        return out;
    };
    const QStringList lines = text.split(u'\n');
    const QList<bool> inString = startsInString(text);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (inString[n])
            continue;
        const QString &line = lines[n];
        if (const QRegularExpressionMatch m = header.match(line); m.hasMatch()) {
            const QString name = plainPath(m.captured(1));
            const qsizetype dot = name.lastIndexOf(u'.');
            const QString parent = dot < 0 ? QString() : scoped(name.first(dot)) + u'.';
            const QString plain = parent + name.mid(dot + 1);
            table = scoped(name);
            if (line.trimmed().startsWith(QStringLiteral("[["))) {
                table = plain + u'#' + QString::number(++elements[plain]);
            }
            paths << table;
            headers << plain;
            continue;
        }
        const QString prefix = table.isEmpty() ? QString() : table + u'.';
        if (const QRegularExpressionMatch m = array.match(line); m.hasMatch()) {
            // A key that holds an array may itself run through an earlier one ("a = []", then "a.b = [1]").
            arrays << prefix + plainPath(m.captured(1));
            paths << arrays.last();
        } else if (const QRegularExpressionMatch k = keyLine.match(line); k.hasMatch()) {
            const QString key = prefix + plainPath(k.captured(1));
            paths << key;
            if (k.hasCaptured(2)) {
                for (auto it = inlineKey.globalMatch(line, k.capturedStart(2)); it.hasNext();) {
                    const QRegularExpressionMatch entry = it.next();
                    const QString path = key + u'.' + plainPath(entry.captured(1));
                    if (entry.hasCaptured(2))
                        arrays << path;
                    paths << path;
                }
            }
        }
    }
    // A header naming the array itself ("[a]", "b = []", then "[[a.b]]") is refused by toml11 until the table is
    // moved before the array of tables (hoistedTables), and then crashes it.
    for (const QString &array : arrays) {
        if (headers.contains(array))
            return true;
        for (const QString &path : paths)
            if (path.startsWith(array + u'.'))
                return true;
    }
    return false;
}

// The text with each block of a table "[a]" that follows an array of tables inside it ("[[a.b]]") moved
// right before the first such array; nothing when there is none or the scanner cannot follow the text.
std::optional<QByteArray> hoistedTables(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    const std::optional<QList<TomlOracle::Statement>> statements = TomlOracle::statements(text);
    // Blocks can be moved only if each line belongs to a known statement, so a failed scan means
    // no second try.
    if (!statements)
        return std::nullopt;
    // Blocks of whole lines: what stands before the first header, then each header with the lines after it.
    struct Block {
        // Original lines, header included, so that joining the blocks gives back the same wording.
        QStringList lines;
        QStringList table;
        bool array = false;
    };
    const QStringList lines = text.split(u'\n');
    // Block 0 holds what stands before the first header. Both loops below start at 1, so it stays
    // first, where its keys still belong to the top level.
    QList<Block> blocks{Block{}};
    for (const TomlOracle::Statement &s : *statements) {
        const bool header = s.kind == TomlOracle::Statement::Kind::Table
            || s.kind == TomlOracle::Statement::Kind::ArrayTable;
        if (header)
            blocks << Block{{}, s.table, s.kind == TomlOracle::Statement::Kind::ArrayTable};
        const qsizetype count = s.text.count(u'\n') + 1;
        blocks.back().lines << lines.mid(s.line - 1, count);
    }
    bool moved = false;
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        if (blocks[i].array)
            continue;
        // Looks for the first array block whose path is longer than this table's and begins with
        // it. With [[a.b]] before [a], the path a.b begins with a, so [a] moves in front.
        for (qsizetype j = 1; j < i; ++j) {
            const Block &inner = blocks[j];
            if (inner.array && inner.table.size() > blocks[i].table.size()
                && inner.table.mid(0, blocks[i].table.size()) == blocks[i].table) {
                // Taking out block i does not shift index j, since j is smaller. The blocks
                // between them move up by one and have already been looked at.
                const Block block = blocks.takeAt(i);
                blocks.insert(j, block);
                moved = true;
                break;
            }
        }
    }
    // An unmoved text would only fail in toml11 the same way again.
    if (!moved)
        return std::nullopt;
    QStringList out;
    for (const Block &block : blocks)
        out << block.lines;
    return out.join(u'\n').toUtf8();
}

} // namespace

#if TOML11_VERSION_MAJOR >= 4
namespace {
bool statementRunsOnInItsLine(const QByteArray &utf8);
} // namespace
#endif

std::optional<TomlOracle::Value> TomlOracle::parsed(const QByteArray &utf8, QString *error)
{
    if (!TomlOracle::isStrictUtf8(utf8)) {
        if (error)
            *error = QStringLiteral("not UTF-8");
        return std::nullopt;
    }
    // No control character but tab and the line ends stands anywhere in TOML, not in a comment nor in a
    // string of any kind, and a carriage return only before a line feed: toml11 3.7 takes a lone one in a
    // comment, or as the end of a line. Such texts never reach toml11, which spends most of its time on the
    // messages of texts it refuses.
    for (qsizetype at = 0; at < utf8.size(); ++at) {
        const uchar c = uchar(utf8[at]);
        if (c >= 0x20 && c != 0x7f)
            continue;
        if (c == '\t' || c == '\n' || (c == '\r' && at + 1 < utf8.size() && utf8[at + 1] == '\n'))
            continue;
        if (error)
            *error = c == '\r' ? QStringLiteral("a carriage return that ends no line")
                               : QStringLiteral("the control character U+%1").arg(c, 4, 16, QChar(u'0'));
        return std::nullopt;
    }
    if (extendsStaticArray(utf8)) {
        if (error)
            *error = QStringLiteral("a key holding an array is extended as a table");
        return std::nullopt;
    }
    // A line break inside a multi-line string reads as a line feed, as other readers (tomllib) read it;
    // toml11 would keep a carriage return before it. Only raw line ends change: escapes are no CR bytes.
    QByteArray text = utf8;
    text.replace("\r\n", "\n");
    text = withNumbersInRange(text);
    const auto parse = [](const QByteArray &bytes) {
        std::istringstream in(bytes.toStdString());
#if TOML11_VERSION_MAJOR >= 4
        return toml::parse<TomlValueConfig>(in, "config.toml");
#else
        return toml::parse(in, "config.toml");
#endif
    };
#if TOML11_VERSION_MAJOR >= 4
    if (statementRunsOnInItsLine(text)) {
        if (error)
            *error = QStringLiteral("a statement follows a value or header on its line");
        return std::nullopt;
    }
#endif
    try {
        return parse(text);
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what()).left(400);
    }
    // toml11 3.7 refuses a table defined after an array of tables inside it ("[[a.b]]", then "[a]"), which
    // TOML allows; with the table's block moved before the array, it reads the same document.
    if (const std::optional<QByteArray> hoisted = hoistedTables(text)) {
        try {
            return parse(*hoisted);
        } catch (const std::exception &) {
        }
    }
    return std::nullopt;
}

// Looks one level down, with table and key as single names, not dotted paths. The pointer goes
// into root and is valid only while root lives unchanged.
const TomlOracle::Value *TomlOracle::find(const Value &root, const QString &table, const QString &key)
{
    if (!root.is_table())
        return nullptr;
    const auto &top = root.as_table();
    const auto section = top.find(table.toStdString());
    // A top-level name may hold something other than a table, as in "model = 1"; it is then
    // treated as missing, since as_table() would throw.
    if (section == top.end() || !section->second.is_table())
        return nullptr;
    const auto &inner = section->second.as_table();
    const auto value = inner.find(key.toStdString());
    return value == inner.end() ? nullptr : &value->second;
}

int TomlOracle::depth(const Value &value)
{
    int inner = 0;
    if (value.is_array()) {
        for (const Value &item : value.as_array())
            inner = std::max(inner, depth(item));
    } else if (value.is_table()) {
        for (const auto &[key, item] : value.as_table())
            inner = std::max(inner, depth(item));
    } else {
        return 0;
    }
    return inner + 1;
}

// Equality as difference() defines it: NaN equals NaN, but the integer 1 and the float 1.0 differ.
bool TomlOracle::same(const Value &a, const Value &b)
{
    return !difference(a, b);
}

std::optional<QString> TomlOracle::difference(const Value &a, const Value &b, const QString &path)
{
    const QString here = path.isEmpty() ? QStringLiteral("(top level)") : path;
    if (a.type() != b.type())
        return here;
    switch (a.type()) {
    case toml::value_t::table: {
        const auto &ta = a.as_table();
        const auto &tb = b.as_table();
        if (ta.size() != tb.size())
            return here;
        for (const auto &[key, value] : ta) {
            const QString name = QString::fromStdString(key);
            const QString sub = path.isEmpty() ? name : path + u'.' + name;
            const auto other = tb.find(key);
            if (other == tb.end())
                return sub;
            if (auto d = difference(value, other->second, sub))
                return d;
        }
        return std::nullopt;
    }
    case toml::value_t::array: {
        const auto &aa = a.as_array();
        const auto &ab = b.as_array();
        if (aa.size() != ab.size())
            return here;
        for (size_t i = 0; i < aa.size(); ++i)
            if (auto d = difference(aa[i], ab[i], path + u'[' + QString::number(i) + u']'))
                return d;
        return std::nullopt;
    }
    case toml::value_t::floating: {
        const double x = a.as_floating();
        const double y = b.as_floating();
        const bool equal = (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
        return equal ? std::nullopt : std::optional<QString>(here);
    }
    case toml::value_t::string:
        // Only the text counts, not whether it was written as a basic or a literal string.
        return text(a) == text(b) ? std::nullopt : std::optional<QString>(here);
    default:
        return a == b ? std::nullopt : std::optional<QString>(here);
    }
}

namespace {

// Follows a text that toml11 accepted; any surprise makes the whole scan fail rather than guess.
class Scanner {
public:
    explicit Scanner(const QString &text)
        : t(text)
    {
    }

    std::optional<QList<TomlOracle::Statement>> run()
    {
        QList<TomlOracle::Statement> out;
        if (t.startsWith(QChar(0xfeff)))
            pos = 1;
        QStringList table;
        while (pos < t.size()) {
            const qsizetype start = pos;
            const int line = lineAt(start);
            TomlOracle::Statement s;
            s.line = line;
            skipSpace();
            if (pos >= t.size() || atLineEnd()) {
                s.kind = TomlOracle::Statement::Kind::Blank;
            } else if (t[pos] == u'#') {
                s.kind = TomlOracle::Statement::Kind::Comment;
            } else if (t[pos] == u'[') {
                const bool array = pos + 1 < t.size() && t[pos + 1] == u'[';
                pos += array ? 2 : 1;
                std::optional<QStringList> key = keyPath();
                if (!key)
                    return std::nullopt;
                skipSpace();
                const QString close = array ? QStringLiteral("]]") : QStringLiteral("]");
                if (QStringView(t).mid(pos, close.size()) != close)
                    return std::nullopt;
                pos += close.size();
                table = *key;
                s.kind = array ? TomlOracle::Statement::Kind::ArrayTable : TomlOracle::Statement::Kind::Table;
            } else {
                std::optional<QStringList> key = keyPath();
                if (!key || pos >= t.size() || t[pos] != u'=')
                    return std::nullopt;
                ++pos;
                skipSpace();
                if (!value())
                    return std::nullopt;
                s.kind = TomlOracle::Statement::Kind::KeyValue;
                s.key = *key;
            }
            s.table = table;
            skipSpace();
            if (pos < t.size() && t[pos] == u'#')
                while (pos < t.size() && !atLineEnd())
                    ++pos;
            if (pos < t.size() && !atLineEnd()) {
                runsOn = true;
                return std::nullopt;
            }
            // The line break is no part of the statement's text: the last line gains one when a save adds
            // lines after it, in the line ending of the file.
            s.text = t.mid(start, pos - start);
            pos = pos < t.size() ? t.indexOf(u'\n', pos) + 1 : t.size();
            out << s;
            if (out.size() > 100000)
                return std::nullopt;
        }
        return out;
    }

    // Whether the scan stopped at a statement that had more than a comment after it on its line.
    bool runsOn = false;

private:
    bool atLineEnd() const
    {
        // A carriage return ends a line only with a line feed after it.
        return pos < t.size() && (t[pos] == u'\n' || (t[pos] == u'\r' && pos + 1 < t.size() && t[pos + 1] == u'\n'));
    }
    void skipSpace()
    {
        while (pos < t.size() && (t[pos] == u' ' || t[pos] == u'\t'))
            ++pos;
    }
    // White space, line breaks and comments, as they may stand inside an array.
    void skipGaps()
    {
        while (pos < t.size()) {
            if (t[pos] == u' ' || t[pos] == u'\t' || t[pos] == u'\n' || t[pos] == u'\r') {
                ++pos;
            } else if (t[pos] == u'#') {
                // Stops before the line feed, which the next turn of the loop consumes.
                while (pos < t.size() && t[pos] != u'\n')
                    ++pos;
            } else {
                return;
            }
        }
    }
    // Counts on from where the last call stopped, so the whole scan passes over the text once.
    // Positions must therefore not go backwards between calls.
    int lineAt(qsizetype p)
    {
        while (counted < p) {
            if (t[counted] == u'\n')
                ++lines;
            ++counted;
        }
        return lines;
    }

    std::optional<QString> basicString()
    {
        QString out;
        ++pos;
        while (pos < t.size() && t[pos] != u'"') {
            if (t[pos] == u'\\') {
                if (pos + 1 >= t.size())
                    return std::nullopt;
                const QChar e = t[pos + 1];
                if (e == u'u' || e == u'U') {
                    const int digits = e == u'u' ? 4 : 8;
                    bool ok = false;
                    const uint code = t.mid(pos + 2, digits).toUInt(&ok, 16);
                    if (!ok)
                        return std::nullopt;
                    const char32_t c = code;
                    out += c <= 0x10FFFF ? QStringView(QChar::fromUcs4(c)).toString() : QString::fromUcs4(&c, 1);
                    pos += 2 + digits;
                    continue;
                }
                static const QString from = QStringLiteral("btnfr\"\\e");
                static const QString to = QStringLiteral("\b\t\n\f\r\"\\\x1b");
                const qsizetype k = from.indexOf(e);
                if (k < 0)
                    return std::nullopt;
                out += to[k];
                pos += 2;
                continue;
            }
            out += t[pos++];
        }
        if (pos >= t.size())
            return std::nullopt;
        ++pos;
        return out;
    }
    std::optional<QString> literalString()
    {
        const qsizetype close = t.indexOf(u'\'', pos + 1);
        if (close < 0)
            return std::nullopt;
        const QString out = t.mid(pos + 1, close - pos - 1);
        pos = close + 1;
        return out;
    }
    bool multiLine(QStringView quotes, bool escapes)
    {
        pos += 3;
        while (pos < t.size()) {
            if (escapes && t[pos] == u'\\') {
                pos += 2;
                continue;
            }
            if (QStringView(t).mid(pos, 3) == quotes) {
                pos += 3;
                // Up to two quotes right before the closing three belong to the string.
                for (int extra = 0; extra < 2 && pos < t.size() && t[pos] == quotes[0]; ++extra)
                    ++pos;
                return true;
            }
            ++pos;
        }
        return false;
    }

    // Reads a dotted key into its decoded parts, so that "model" in quotes and bare model give the
    // same list. It leaves pos at the first non-blank after the path.
    std::optional<QStringList> keyPath()
    {
        QStringList parts;
        for (;;) {
            skipSpace();
            if (pos >= t.size())
                return std::nullopt;
            std::optional<QString> part;
            if (t[pos] == u'"') {
                part = basicString();
            } else if (t[pos] == u'\'') {
                part = literalString();
            } else {
                const qsizetype from = pos;
                // isLetterOrNumber() also accepts letters beyond ASCII, which a bare key may not
                // hold; the bound at 0x80 shuts them out.
                while (pos < t.size() && (t[pos].isLetterOrNumber() || t[pos] == u'_' || t[pos] == u'-')
                       && t[pos].unicode() < 0x80)
                    ++pos;
                // No character was read, as in "a..b" or a line that starts with the equals sign.
                if (pos == from)
                    return std::nullopt;
                part = t.mid(from, pos - from);
            }
            if (!part)
                return std::nullopt;
            parts << *part;
            skipSpace();
            if (pos < t.size() && t[pos] == u'.') {
                ++pos;
                continue;
            }
            return parts;
        }
    }

    bool value()
    {
        if (pos >= t.size() || ++depth > 200)
            return false;
        const QStringView rest = QStringView(t).mid(pos);
        bool ok = true;
        if (rest.startsWith(u"\"\"\"")) {
            ok = multiLine(u"\"\"\"", true);
        } else if (rest.startsWith(u"'''")) {
            ok = multiLine(u"'''", false);
        } else if (rest.front() == u'"') {
            ok = basicString().has_value();
        } else if (rest.front() == u'\'') {
            ok = literalString().has_value();
        } else if (rest.front() == u'[') {
            ++pos;
            for (;;) {
                skipGaps();
                if (pos >= t.size()) {
                    ok = false;
                    break;
                }
                if (t[pos] == u']') {
                    ++pos;
                    break;
                }
                if (!value()) {
                    ok = false;
                    break;
                }
                skipGaps();
                if (pos < t.size() && t[pos] == u',')
                    ++pos;
            }
        } else if (rest.front() == u'{') {
            ++pos;
            for (;;) {
                skipGaps();
                if (pos >= t.size()) {
                    ok = false;
                    break;
                }
                if (t[pos] == u'}') {
                    ++pos;
                    break;
                }
                if (!keyPath() || pos >= t.size() || t[pos] != u'=') {
                    ok = false;
                    break;
                }
                ++pos;
                skipSpace();
                if (!value()) {
                    ok = false;
                    break;
                }
                skipGaps();
                if (pos < t.size() && t[pos] == u',')
                    ++pos;
            }
        } else {
            const qsizetype from = pos;
            auto plain = [&](QChar c) {
                return !(c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u',' || c == u'#' || c == u']'
                         || c == u'}');
            };
            while (pos < t.size() && plain(t[pos]))
                ++pos;
            // A date and a time may stand apart by one space.
            const QStringView token = QStringView(t).mid(from, pos - from);
            if (token.size() == 10 && token[4] == u'-' && token[7] == u'-' && pos + 1 < t.size() && t[pos] == u' '
                && t[pos + 1].isDigit()) {
                ++pos;
                while (pos < t.size() && plain(t[pos]))
                    ++pos;
            }
            ok = pos > from;
            if (ok && plainValues)
                *plainValues << std::pair(from, pos);
        }
        --depth;
        return ok;
    }

public:
    // Where set, the spans (start, end) of every value that is no string, array or table: numbers, booleans,
    // dates and times.
    QList<std::pair<qsizetype, qsizetype>> *plainValues = nullptr;

private:
    // A reference, not a copy: the text must outlive the scanner.
    const QString &t;
    qsizetype pos = 0;
    // Line breaks before this position are already included in lines, which starts at 1 for the
    // first line.
    qsizetype counted = 0;
    int lines = 1;
    int depth = 0;
};

} // namespace

std::optional<QList<TomlOracle::Statement>> TomlOracle::statements(const QString &text)
{
    return Scanner(text).run();
}

#if TOML11_VERSION_MAJOR >= 4
namespace {

// toml11 4 reads a statement that follows a value on the same line ("x = ''[model]") as the next one, where
// TOML ends every key-value pair and header with its line.
bool statementRunsOnInItsLine(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    Scanner scanner(text);
    return !scanner.run() && scanner.runsOn;
}

} // namespace
#endif

namespace {

// Numbers beyond the range toml11 reads right. A decimal float beyond the range of a double reads as the largest
// double in toml11 3.7 (toml11 4 refuses the text: its stream fails), where TOML readers give an infinity; an
// integer beyond 64 bits is clamped to them by toml11 3.7, where tomllib, the dictation tool's reader, reads it
// whole and the library as the nearest double. The text with each such number written as the double nearest
// to it, an infinity beyond their range.
QByteArray withNumbersInRange(const QByteArray &utf8)
{
    // Only an exponent, or a run of 16 and more digits, can leave a range: most texts are passed by at once.
    bool candidate = false;
    for (qsizetype i = 1, run = 0; i < utf8.size() && !candidate; ++i) {
        const uchar c = uchar(utf8[i - 1]);
        run = std::isxdigit(c) || c == '_' ? run + 1 : 0;
        candidate = run >= 16 || (std::isdigit(c) && (utf8[i] == 'e' || utf8[i] == 'E'));
    }
    if (!candidate)
        return utf8;
    QString text = QString::fromUtf8(utf8);
    QList<std::pair<qsizetype, qsizetype>> values;
    Scanner scanner(text);
    scanner.plainValues = &values;
    if (!scanner.run())
        return utf8;
    // Numbers as TOML writes them, so that no text that is not TOML becomes TOML.
    static const QRegularExpression decimalFloat(QStringLiteral(
        "^[+-]?(0|[1-9](_?[0-9])*)(\\.[0-9](_?[0-9])*([eE][+-]?[0-9](_?[0-9])*)?|[eE][+-]?[0-9](_?[0-9])*)$"));
    static const QRegularExpression decimalInteger(QStringLiteral("^[+-]?(0|[1-9](_?[0-9])*)$"));
    static const QRegularExpression prefixedInteger(
        QStringLiteral("^0(x[0-9A-Fa-f](_?[0-9A-Fa-f])*|o[0-7](_?[0-7])*|b[01](_?[01])*)$"));
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const auto asFloat = [](double value) {
        if (std::isinf(value))
            return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
        return QString::number(value, 'e', 16);
    };
    bool changed = false;
    for (auto it = values.crbegin(); it != values.crend(); ++it) {
        const QString token = text.mid(it->first, it->second - it->first);
        const QByteArray digits = token.toLatin1().replace('_', QByteArray());
        std::optional<double> wide;
        bool inRange = true;
        if (decimalInteger.match(token).hasMatch()) {
            digits.toLongLong(&inRange, 10);
            if (!inRange)
                wide = strtod_l(digits.constData(), nullptr, posix);
        } else if (prefixedInteger.match(token).hasMatch()) {
            const int base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
            const qulonglong value = digits.mid(2).toULongLong(&inRange, base);
            if (!inRange || value > qulonglong(std::numeric_limits<qint64>::max())) {
                double sum = 0;
                for (const char d : digits.mid(2))
                    sum = sum * base + QByteArray(1, d).toInt(nullptr, 16);
                wide = sum;
            }
        } else if (decimalFloat.match(token).hasMatch()) {
            const double value = strtod_l(digits.constData(), nullptr, posix);
            if (std::isinf(value))
                wide = value;
        }
        if (!wide)
            continue;
        text.replace(it->first, it->second - it->first, asFloat(*wide));
        changed = true;
    }
    return changed ? text.toUtf8() : utf8;
}

} // namespace

// Checks the form of each sequence by its byte ranges, without decoding it.
bool TomlOracle::isStrictUtf8(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // Bounds for the second byte alone; the later ones may be anything from 0x80 to 0xbf. The
        // narrower bounds shut out overlong forms after 0xe0 and 0xf0, surrogates after 0xed and
        // codes above U+10FFFF after 0xf4. ED A0 80, which would be U+D800, fails because A0 is
        // above 9F.
        unsigned char lo = 0x80, hi = 0xbf;
        // 0xc0 and 0xc1 are left out, since they could only start overlong forms of ASCII
        // characters.
        if (c >= 0xc2 && c <= 0xdf)
            len = 2;
        else if (c == 0xe0)
            len = 3, lo = 0xa0;
        else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef)
            len = 3;
        else if (c == 0xed)
            len = 3, hi = 0x9f;
        else if (c == 0xf0)
            len = 4, lo = 0x90;
        else if (c >= 0xf1 && c <= 0xf3)
            len = 4;
        else if (c == 0xf4)
            len = 4, hi = 0x8f;
        else
            return false;
        // Must precede the reads below, which would otherwise run past the end on a sequence cut
        // short.
        if (i + len > n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (int k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xbf)
                return false;
        i += len;
    }
    return true;
}

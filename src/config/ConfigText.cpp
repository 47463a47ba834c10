// Splitting a configuration text into statements, by TOML's grammar or by the line rules.
#include "config/ConfigText.h"

#include "config/TomlLexer.h"
#include "config/TomlTables.h"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

// Stands for "nothing closed here" and is larger than a depth can get. The quarter leaves room for
// spanEnd to add and subtract depths on it without overflowing.
constexpr qsizetype noCheck = std::numeric_limits<qsizetype>::max() / 4;

using namespace tomlLexer;

// The string a value is inside at a line's start. One-line strings need no state, since one left
// open at the line's end breaks the value. The order matters: SpanMemo::index uses the number as
// an array offset.
enum class Str : quint8 { None, MultiBasic, MultiLiteral };

// What advance carries from one line to the next. The kinds of the open brackets are not kept,
// because only square ones may stay open across a line break.
struct SpanState {
    qsizetype depth = 0;
    Str str = Str::None;
    bool closed = false;
    bool broken =
        false; // an open one-line string or inline table, or a closer of the wrong kind: no TOML value goes on from here
};

} // namespace

// What a value that never closed went through, per line start and string state: its depth there and the least
// depth it later reached. A later value arriving at that line in that state is then decided at once, which
// keeps many unclosed values linear.
struct ConfigText::SpanMemo {
    // For one line, the depth an earlier value had on arriving there and the least depth at which
    // something closed from there on. An entry counts only once valid is set, since the vector is
    // sized for all lines at once.
    struct Memo {
        qsizetype depth = 0;
        qsizetype minAfter = 0;
        bool valid = false;
    };
    // One line of the walk under way: the state on entering it, and the least closing depth inside
    // it. Walks that fail turn these into Memo entries.
    struct Passed {
        qsizetype line;
        qsizetype depth;
        Str str;
        qsizetype minWithin;
    };
    // Per string state, apart for values that begin with a bracket and those that begin with a string.
    static int index(Str str, bool bracketed) { return int(str) + (bracketed ? 3 : 0); }
    // Two groups of three string states. Each vector stays empty until a value that never closed
    // needs it, and then has one entry per line.
    std::array<std::vector<Memo>, 6> memos;
    std::vector<Passed> passed;
};

bool ConfigText::isWhiteSpace(QChar c)
{
    return isLineBlank(c);
}

bool ConfigText::isWhiteSpaceOrLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return isWhiteSpace(c);
    }
}

QStringView ConfigText::trimmedWhiteSpace(QStringView s)
{
    // The result is a view into the same buffer even when it is empty. readHeader and readKey
    // depend on that, as they turn its data pointer back into a position in the text.
    qsizetype b = 0, e = s.size();
    while (b < e && isWhiteSpace(s[b]))
        ++b;
    while (e > b && isWhiteSpace(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

QStringView ConfigText::trimmedWhiteSpaceAndLineBreaks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isWhiteSpaceOrLineBreak(s[b]))
        ++b;
    while (e > b && isWhiteSpaceOrLineBreak(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

bool ConfigText::isBareKey(QStringView name)
{
    // The test for empty is needed because all_of holds for an empty range.
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isBareKeyChar);
}

// Tells whether the code unit at pos is a character of its own, not joined to a combining mark. An
// "=" followed by U+0338 forms one character with it, so the line rules do not split a key there.
bool ConfigText::isSingle(QStringView s, qsizetype pos)
{
    // Whether a boundary falls around s[pos] depends only on its neighbours; ASCII neighbours never join.
    const bool asciiBefore = pos == 0 || s[pos - 1].unicode() < 0x80;
    const bool asciiAfter = pos + 1 >= s.size() || s[pos + 1].unicode() < 0x80;
    if (asciiBefore && asciiAfter)
        return true;
    // The window grows by one whole character on each side. A surrogate pair is taken complete,
    // since half of one would give the boundary finder a different character to judge.
    qsizetype from = pos;
    if (from > 0)
        from -= (from >= 2 && s[from - 1].isLowSurrogate() && s[from - 2].isHighSurrogate()) ? 2 : 1;
    qsizetype to = pos + 1;
    if (to < s.size())
        to += (to + 1 < s.size() && s[to].isHighSurrogate() && s[to + 1].isLowSurrogate()) ? 2 : 1;
    const QStringView window = s.sliced(from, to - from);
    // The window is at most five code units; its attributes fit on the stack.
    unsigned char attributes[64];
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window, attributes, sizeof attributes);
    // Both edges must be boundaries: the one before the character and the one after it.
    finder.setPosition(pos - from);
    if (!finder.isAtBoundary())
        return false;
    finder.setPosition(pos - from + 1);
    return finder.isAtBoundary();
}

qsizetype ConfigText::indexOfSingle(QStringView s, QChar c, qsizetype from)
{
    for (qsizetype i = s.indexOf(c, from); i >= 0; i = s.indexOf(c, i + 1)) {
        if (isSingle(s, i))
            return i;
    }
    return -1;
}

std::optional<ConfigText::TomlString> ConfigText::readString(QStringView s, qsizetype pos)
{
    // Gives nothing when no quote stands at pos or the string does not end within s. Callers cut s
    // at the line's end to keep a string from running into the next line.
    if (pos >= s.size() || !isQuote(s[pos]))
        return std::nullopt;
    TomlString r;
    r.end = TomlLexer(s).string(pos, &r.content, Strictness::Lines);
    if (r.end < 0)
        return std::nullopt;
    return r;
}

// Splits the text into lines first, then tries TOML for the whole text. If one line fails, every
// line is read again by the line rules, so the two readings are never mixed in one text.
ConfigText::ConfigText(const QString &text, Rules rules)
    : m_text(text)
{
    // Never reached from a file, which is far smaller; positions past the limit would wrap.
    Q_ASSERT(m_text.size() <= maxLength);
    const QStringView t(m_text);
    // A byte order mark is stepped over, so that it does not become part of the first line's key.
    qsizetype start = t.startsWith(QChar(0xfeff)) ? 1 : 0;
    qsizetype breaks = 0, crlfs = 0;
    const char16_t *const units = t.utf16();
    const char16_t *const unitsEnd = units + t.size();
    // One more line than there are line feeds: "a\n" gives the line "a" and an empty last one, and
    // an empty text gives one empty line.
    m_lines.reserve(std::size_t(std::count(units, unitsEnd, u'\n')) + 1);
    for (;;) {
        const char16_t *found = std::find(units + start, unitsEnd, u'\n');
        const qsizetype lf = found == unitsEnd ? -1 : found - units;
        Line line;
        line.start = start;
        if (lf < 0) {
            line.end = line.next = t.size();
            m_lines.push_back(std::move(line));
            break;
        }
        ++breaks;
        // A carriage return counts as part of the break only right before the line feed and within
        // this line. Elsewhere it stays in the line's content.
        const bool crlf = lf > start && t[lf - 1] == u'\r';
        crlfs += crlf ? 1 : 0;
        line.end = crlf ? lf - 1 : lf;
        line.next = lf + 1;
        m_lines.push_back(std::move(line));
        start = lf + 1;
    }
    // True only when every break is CRLF. A text with mixed breaks, or with none, counts as LF.
    m_crlf = breaks > 0 && crlfs == breaks;
    if (rules == Rules::Auto && (m_notToml = readToml()) < 0) {
        m_toml = true;
        return;
    }
    // The failed TOML reading has already filled lines and names up to where it stopped. The names
    // go first, because the indexes in Line::quoted have to start from zero again.
    m_quotedNames.clear();
    for (Line &line : m_lines) {
        // Only the three positions found by the split survive; all other fields return to their
        // defaults.
        Line plain;
        plain.start = line.start;
        plain.end = line.end;
        plain.next = line.next;
        line = plain;
    }
    // One memo serves the whole pass, so that what one unclosed value learns helps the values
    // after it.
    SpanMemo memo;
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        classify(i, memo);
        const qsizetype last = m_lines[i].last;
        // Lines inside a multi-line value are marked and skipped, so a "key = value" within it is
        // not taken for a statement.
        while (i < last)
            m_lines[++i].kind = Kind::Inner;
    }
}

// Statements by TOML's grammar; the index of the line where the text leaves it, or -1.
qsizetype ConfigText::readToml()
{
    const QStringView t(m_text);
    TomlLexer lexer(t);
    TomlTables tables;
    const qsizetype count = qsizetype(m_lines.size());
    for (qsizetype i = 0; i < count; ++i) {
        Line &line = m_lines[i];
        line.last = i;
        line.indentEnd = lexer.blanks(line.start);
        const qsizetype p = line.indentEnd;
        // The line's end lies before its CRLF or LF, so a line with nothing but blanks arrives
        // exactly there.
        if (p == line.end) {
            line.kind = Kind::Blank;
            continue;
        }
        if (t[p] == u'#') {
            // A comment that the lexer ends before the line does holds something TOML does not
            // allow, and the text leaves TOML here.
            if (lexer.comment(p) != line.end)
                return i;
            line.kind = Kind::Comment;
            continue;
        }
        if (t[p] == u'[') {
            // The second bracket must touch the first: "[ [a]]" is not read as an array header.
            // The closing pair is held to the same rule.
            const bool array = lexer.at(p + 1, u'[');
            const qsizetype from = lexer.blanks(p + (array ? 2 : 1));
            TomlTables::Parts names;
            const qsizetype to = lexer.keyViews(from, names, tables);
            if (to < 0)
                return i;
            const qsizetype parts = names.size();
            qsizetype q = lexer.blanks(to);
            if (!lexer.at(q, u']') || (array && !lexer.at(q + 1, u']')))
                return i;
            q = lexer.blanks(q + (array ? 2 : 1));
            if (lexer.at(q, u'#'))
                q = lexer.comment(q);
            // Correct spelling is not enough: the tables, which have seen every header and key so
            // far, can still refuse this one.
            if (q != line.end || !tables.header(names, array))
                return i;
            line.kind = array ? Kind::ArrayHeader : Kind::Header;
            // A dotted name keeps only its raw range, and keyParts splits it when asked. A name of
            // one part is decoded now by setName.
            line.toml.dotted = parts > 1;
            if (parts == 1)
                setName(line, from, to);
            else
                line.nameStart = from, line.nameEnd = to;
            continue;
        }
        TomlTables::Parts names;
        const qsizetype to = lexer.keyViews(p, names, tables);
        if (to < 0)
            return i;
        const qsizetype parts = names.size();
        const qsizetype eq = lexer.blanks(to);
        if (!lexer.at(eq, u'='))
            return i;
        const qsizetype valueStart = lexer.blanks(eq + 1);
        const qsizetype valueEnd = lexer.value(valueStart);
        if (valueEnd < 0)
            return i;
        qsizetype last = i;
        while (m_lines[last].end < valueEnd)
            ++last;
        qsizetype q = lexer.blanks(valueEnd);
        if (lexer.at(q, u'#')) {
            // The comment begins right at the value's end, so the blanks before the "#" belong to
            // it.
            line.comment = valueEnd;
            q = lexer.comment(q);
        }
        // What follows the value is held against the end of its last line, but a failure reports
        // the line on which the statement began.
        if (q != m_lines[last].end || !tables.key(names, lexer.at(valueStart, u'{')))
            return i;
        line.kind = Kind::Key;
        line.toml.dotted = parts > 1;
        if (parts == 1)
            setName(line, p, to);
        else
            line.nameStart = p, line.nameEnd = to;
        line.valueStart = valueStart;
        line.valueEnd = valueEnd;
        line.last = last;
        // Moves the outer loop's index along, so that the value's further lines are not read as
        // statements of their own.
        while (i < last) {
            Line &inner = m_lines[++i];
            inner.kind = Kind::Inner;
            inner.last = i;
            inner.indentEnd = inner.start;
        }
    }
    return -1;
}

// The value at position p of a TOML text, already known to follow the grammar, as the reader uses it.
ConfigText::TomlValue ConfigText::tomlValueAt(qsizetype p) const
{
    // Nothing is checked for failure here, so p must be the start of a value that readToml
    // accepted; on other text the lexer's negative results would be used as positions.
    const TomlLexer lexer(m_text);
    const QStringView t(m_text);
    using Type = TomlValue::Type;
    TomlValue v;
    const QChar c = t[p];
    if (c == u'"' || c == u'\'') {
        lexer.string(p, &v.string);
        v.type = Type::String;
        return v;
    }
    if (c == u'[') {
        p = lexer.gap(p + 1);
        while (!lexer.at(p, u']')) {
            // One item that is not a string gives up the whole array: ["a", 1] returns a value of
            // the default type without the "a". An empty array passes as a string array with no
            // items.
            if (!lexer.at(p, u'"') && !lexer.at(p, u'\''))
                return {};
            QString item;
            p = lexer.gap(lexer.string(p, &item));
            v.items.append(item);
            if (lexer.at(p, u','))
                p = lexer.gap(p + 1);
        }
        v.type = Type::StringArray;
        return v;
    }
    if (c == u'{')
        return v;
    qsizetype e = p;
    while (e < t.size() && isScalarChar(t[e]))
        ++e;
    const QStringView w = t.sliced(p, e - p);
    if (w == u"true" || w == u"false") {
        v.type = Type::Boolean;
        v.boolean = w == u"true";
    } else if (readTomlNumber(w, &v.number, nullptr) && !(lexer.at(e, u' ') && isTomlDate(w))) {
        v.type = Type::Number;
    }
    return v;
}

// Lists the entries of an inline table by position, or gives nothing when the value is not one.
// The line must come from a text read as TOML, as the steps below take the grammar for granted.
std::optional<ConfigText::InlineTable> ConfigText::inlineTable(const Line &line) const
{
    TomlLexer lexer(m_text);
    qsizetype p = line.valueStart;
    if (!lexer.at(p, u'{'))
        return std::nullopt;
    InlineTable table;
    p = lexer.blanks(p + 1);
    while (!lexer.at(p, u'}')) {
        InlineEntry entry;
        p = lexer.blanks(lexer.key(p, nullptr, &entry.parts));
        // After the key and its blanks p stands on "=", hence the step of one. In "{a = 1}",
        // counted from the brace, the value runs from 5 to 6 and close is 6.
        entry.valueStart = lexer.blanks(p + 1);
        entry.valueEnd = lexer.value(entry.valueStart);
        p = lexer.blanks(entry.valueEnd);
        table.entries.push_back(std::move(entry));
        if (lexer.at(p, u','))
            p = lexer.blanks(p + 1);
    }
    table.close = p;
    return table;
}

QStringList ConfigText::keyParts(const Line &line) const
{
    QStringList parts;
    TomlLexer(m_text).key(line.nameStart, nullptr, &parts);
    return parts;
}

// Reads the text afresh and gives nothing if it is not TOML. Lines of kind Inner are passed over
// because the value is read whole from its Key line.
std::optional<std::vector<std::pair<qsizetype, qsizetype>>> ConfigText::numberSpans(const QString &text)
{
    const ConfigText scanned(text);
    if (!scanned.isToml())
        return std::nullopt;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    TomlLexer lexer(scanned.m_text);
    for (const Line &line : scanned.m_lines) {
        if (line.kind == Kind::Key)
            lexer.value(line.valueStart, &spans);
    }
    return spans;
}

QStringView ConfigText::name(const Line &line) const
{
    // The view points into this object's text or its list of decoded names, so it must not outlive
    // the object.
    if (line.quoted >= 0)
        return m_quotedNames.at(line.quoted);
    return QStringView(m_text).sliced(line.nameStart, line.nameEnd - line.nameStart);
}

QString ConfigText::value(qsizetype index) const
{
    const QStringView t(m_text);
    const Line &line = m_lines[index];
    // In a TOML text valueEnd lies before any comment. By the line rules below it is the end of
    // the trimmed line, so "80 # x" comes back whole and Line::comment tells where to cut.
    if (m_toml) {
        QString v = t.sliced(line.valueStart, line.valueEnd - line.valueStart).toString();
        if (line.last != index)
            v.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return v;
    }
    if (line.last == index)
        return t.sliced(line.valueStart, line.valueEnd - line.valueStart).toString();
    // A multi-line value by the line rules runs to the end of its last line, including whatever
    // stands behind the closing bracket. Breaks become LF, so the value does not depend on the
    // file's line ends.
    const qsizetype end = m_lines[line.last].end;
    QString v = trimmedWhiteSpace(t.sliced(line.valueStart, end - line.valueStart)).toString();
    v.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return v;
}

QStringView ConfigText::indentation(const Line &line) const
{
    return QStringView(m_text).sliced(line.start, line.indentEnd - line.start);
}

// Sorts one line by the line rules, in the order blank, comment, header, key. A line that fits
// none keeps its kind, which is no error.
void ConfigText::classify(qsizetype index, SpanMemo &memo)
{
    Line &line = m_lines[index];
    line.last = index;
    const QStringView t(m_text);
    qsizetype from = line.start, to = line.end;
    line.indentEnd = from;
    while (line.indentEnd < to && (t[line.indentEnd] == u' ' || t[line.indentEnd] == u'\t'))
        ++line.indentEnd;
    while (from < to && isWhiteSpace(t[from]))
        ++from;
    while (to > from && isWhiteSpace(t[to - 1]))
        --to;
    if (from == to) {
        line.kind = Kind::Blank;
        return;
    }
    if (t[from] == u'#' && isSingle(t, from)) {
        line.kind = Kind::Comment;
        return;
    }
    if (t[from] == u'[' && isSingle(t, from)) {
        // Set before the call because readHeader changes it to ArrayHeader for a double bracket.
        // If that fails, the line may still be a key: "[a] = 1" gets the name "[a]".
        line.kind = Kind::Header;
        if (readHeader(line, from, to))
            return;
        line.kind = Kind::Other;
    }
    if (!readKey(line, from, to))
        return;
    line.kind = Kind::Key;
    const qsizetype v = line.valueStart;
    // Only a value beginning this way may go on to later lines. The first test guards an empty
    // value, which has no character to look at.
    const bool opens = v < line.valueEnd
        && ((t[v] == u'[' && isSingle(t, v)) || t[v] == u'{' || startsTriple(t, v, u'"') || startsTriple(t, v, u'\''));
    if (opens)
        line.last = spanEnd(index, memo);
    // A comment is looked for only when the value ends on its own line.
    if (line.last == index)
        line.comment = commentAfterValue(line);
}

// By the line rules a comment follows a value that TOML's grammar reads on its own line, as every value the
// writer writes is, so that a rewritten line keeps its comment on the next save too; after a bare word that
// is no TOML, a "#" with a blank before it. Either is what the reader cuts off, and never a "#" a value holds.
qsizetype ConfigText::commentAfterValue(const Line &line) const
{
    // The view ends with this line's value, so the lexer cannot read on into the next line.
    const QStringView t = QStringView(m_text).first(line.valueEnd);
    const qsizetype from = line.valueStart;
    if (from == line.valueEnd)
        return -1;
    TomlLexer lexer(t);
    if (const qsizetype end = lexer.value(from); end >= 0) {
        const qsizetype hash = lexer.blanks(end);
        if (hash < line.valueEnd && t[hash] == u'#' && isSingle(t, hash))
            return end;
    }
    // A quoted or bracketed value that TOML does not read gets no comment, as its "#" may be part
    // of the value.
    if (isQuote(t[from]) || t[from] == u'[' || t[from] == u'{')
        return -1;
    // For a bare word, a "#" counts only after a blank. In "a#b # c" the one at 1 is passed over,
    // the one at 4 is taken, and 3 is returned so that the blank goes with the comment.
    for (qsizetype hash = indexOfSingle(t, u'#', from + 1); hash > from; hash = indexOfSingle(t, u'#', hash + 1)) {
        if (isWhiteSpace(t[hash - 1])) {
            qsizetype gap = hash;
            while (gap > from && isWhiteSpace(t[gap - 1]))
                --gap;
            return gap;
        }
    }
    return -1;
}

void ConfigText::setName(Line &line, qsizetype from, qsizetype to)
{
    const QStringView t(m_text);
    line.nameStart = from;
    line.nameEnd = to;
    line.quoted = -1;
    // The name is decoded only when one string fills the whole range. A name such as "a".b keeps
    // its raw text, and quoted stays -1.
    if (from < to && isQuote(t[from]) && !startsTriple(t, from, t[from])) {
        const auto s = readString(t.first(to), from);
        if (s && s->end == to) {
            line.quoted = Position(m_quotedNames.size());
            m_quotedNames.append(s->content);
        }
    }
}

bool ConfigText::readHeader(Line &line, qsizetype from, qsizetype to)
{
    const QStringView t(m_text);
    const bool array = from + 1 < to && t[from + 1] == u'[' && isSingle(t, from + 1);
    // The closing bracket is the first one outside quotes; a comment may follow it.
    qsizetype p = from + (array ? 2 : 1);
    qsizetype close = -1;
    while (p < to) {
        const QChar c = t[p];
        // A bracket inside quotes does not close the header: ["a]b"] has the name a]b. An unclosed
        // quote ends the search and leaves the line to the looser rule below.
        if (isQuote(c)) {
            const auto s = readString(t.first(to), p);
            if (!s)
                break;
            p = s->end;
            continue;
        }
        if (c == u']' && isSingle(t, p)) {
            if (!array) {
                close = p;
                break;
            }
            if (p + 1 < to && t[p + 1] == u']' && isSingle(t, p + 1)) {
                close = p;
                break;
            }
        }
        ++p;
    }
    if (close >= 0) {
        qsizetype rest = close + (array ? 2 : 1);
        while (rest < to && isWhiteSpace(t[rest]))
            ++rest;
        // Only blanks or a comment may follow the closing bracket.
        if (rest == to || (t[rest] == u'#' && isSingle(t, rest))) {
            const QStringView inner = trimmedWhiteSpace(t.sliced(from + (array ? 2 : 1), close - from - (array ? 2 : 1)));
            const qsizetype innerStart = inner.data() - t.data();
            if (array)
                line.kind = Kind::ArrayHeader;
            setName(line, innerStart, innerStart + inner.size());
            return true;
        }
    }
    // Not a header TOML would read, but it has brackets at both ends.
    if (to - from >= 2 && t[to - 1] == u']' && isSingle(t, to - 1)) {
        const QStringView inner = trimmedWhiteSpace(t.sliced(from + 1, to - from - 2));
        const qsizetype innerStart = inner.data() - t.data();
        setName(line, innerStart, innerStart + inner.size());
        return true;
    }
    return false;
}

bool ConfigText::readKey(Line &line, qsizetype from, qsizetype to)
{
    const QStringView t(m_text);
    qsizetype eq = -1;
    std::optional<QString> quoted;
    // A quoted key is tried first, so that in "a=b" = 1 the split falls after the quotes. If no
    // "=" follows the string, the first "=" on the line decides.
    if (isQuote(t[from]) && !startsTriple(t, from, t[from])) {
        if (const auto s = readString(t.first(to), from)) {
            qsizetype p = s->end;
            while (p < to && isWhiteSpace(t[p]))
                ++p;
            if (p < to && t[p] == u'=' && isSingle(t, p)) {
                eq = p;
                quoted = s->content;
            }
        }
    }
    if (eq < 0) {
        eq = indexOfSingle(t.first(to), u'=', from);
        if (eq < 0)
            return false;
    }
    // Name and value may both be empty: "= 1" has an empty name, and "a =" has valueStart equal to
    // valueEnd.
    const QStringView key = trimmedWhiteSpace(t.sliced(from, eq - from));
    line.nameStart = key.data() - t.data();
    line.nameEnd = line.nameStart + key.size();
    line.quoted = -1;
    if (quoted) {
        line.quoted = Position(m_quotedNames.size());
        m_quotedNames.append(std::move(*quoted));
    }
    const QStringView value = trimmedWhiteSpace(t.sliced(eq + 1, to - eq - 1));
    line.valueStart = value.data() - t.data();
    line.valueEnd = line.valueStart + value.size();
    return true;
}

// Whether the line begins as TOML's key lines do: a key, bare or quoted, maybe dotted, then "=".
bool ConfigText::startsWithKey(const Line &line) const
{
    const QStringView t = QStringView(m_text).first(line.end);
    qsizetype p = line.start;
    const auto skipBlanks = [&] {
        while (p < line.end && isWhiteSpace(t[p]))
            ++p;
    };
    skipBlanks();
    // Each round reads one part of the key. A dot asks for another part; anything else ends the
    // key, and then only "=" makes it a key line.
    for (;;) {
        if (p >= line.end)
            return false;
        if (isQuote(t[p])) {
            if (startsTriple(t, p, t[p]))
                return false;
            const auto s = readString(t, p);
            if (!s)
                return false;
            p = s->end;
        } else {
            const qsizetype from = p;
            while (p < line.end && isBareKeyChar(t[p]))
                ++p;
            if (p == from)
                return false;
        }
        skipBlanks();
        if (p < line.end && t[p] == u'.') {
            ++p;
            skipBlanks();
            continue;
        }
        return p < line.end && t[p] == u'=' && isSingle(t, p);
    }
}

namespace {

// Runs a value through one line's characters; returns the least depth at which a bracket or string closed.
qsizetype advance(QStringView t, SpanState &state, qsizetype from, qsizetype to)
{
    qsizetype least = noCheck;
    // Runs after a closing bracket or string. A string that is itself the value stands at depth 0
    // and so ends it, while one inside an array stands at depth 1 or more and does not.
    const auto check = [&] {
        least = std::min(least, state.depth);
        if (state.depth <= 0)
            state.closed = true;
    };
    // Inline tables live on one line, so brace pairs are matched within the line; only square brackets
    // carry a value over to the next line. A closer of the other kind never closes.
    QVarLengthArray<char16_t, 16> openers;
    qsizetype p = from;
    while (p < to && !state.closed) {
        const QChar c = t[p];
        if (state.str != Str::None) {
            const QChar q = state.str == Str::MultiBasic ? u'"' : u'\'';
            // Skips the escaped character, so that an escaped quote does not begin the closing
            // three. This may step past the line's end, which the loop condition catches.
            if (c == u'\\' && state.str == Str::MultiBasic) {
                p += 2;
            } else if (c == q && startsTriple(t.first(to), p, q)) {
                // Takes the whole run of quotes, since TOML lets a multi-line string end in quotes
                // of its own just before the closing three.
                while (p < to && t[p] == q)
                    ++p;
                state.str = Str::None;
                check();
            } else {
                ++p;
            }
            continue;
        }
        if (isQuote(c)) {
            if (startsTriple(t.first(to), p, c)) {
                state.str = c == u'"' ? Str::MultiBasic : Str::MultiLiteral;
                p += 3;
                continue;
            }
            ++p;
            // A backslash escapes only between double quotes. A string still open at the line's
            // end breaks the value.
            while (p < to && t[p] != c)
                p += (c == u'"' && t[p] == u'\\') ? 2 : 1;
            if (p >= to) {
                state.broken = true;
                break;
            }
            ++p;
            check();
            continue;
        }
        if (c == u'#' && ConfigText::isSingle(t, p))
            break;
        if (c == u'{' || (c == u'[' && ConfigText::isSingle(t, p))) {
            openers.append(c.unicode());
            ++state.depth;
        } else if (c == u'}' || (c == u']' && ConfigText::isSingle(t, p))) {
            const bool brace = c == u'}';
            // With no opener from this line, the closer belongs to a bracket of an earlier line,
            // which can only be square, so a brace is wrong there. In "[{]" the last opener is a
            // brace, so the "]" breaks the value.
            if (openers.isEmpty() ? brace : (openers.back() == u'{') != brace) {
                state.broken = true;
                break;
            }
            if (!openers.isEmpty())
                openers.removeLast();
            --state.depth;
            check();
        }
        ++p;
    }
    if (!state.closed && std::find(openers.cbegin(), openers.cend(), u'{') != openers.cend())
        state.broken = true;
    return least;
}

} // namespace

// Returns the last line of a value that may span several, or its own line when it closes there,
// breaks, or never closes.
qsizetype ConfigText::spanEnd(qsizetype index, SpanMemo &memo) const
{
    const QChar first = m_text[m_lines[index].valueStart];
    const bool bracketed = first == u'[' || first == u'{';
    SpanState state;
    advance(m_text, state, m_lines[index].valueStart, m_lines[index].end);
    if (state.closed || state.broken)
        return index;
    const qsizetype count = qsizetype(m_lines.size());
    memo.passed.clear();
    bool closes = false;
    qsizetype tail = noCheck;
    for (qsizetype j = index + 1; j < count; ++j) {
        // No line inside a multi-line array begins with a key: a value that reaches one never closes, however
        // far away a closing bracket stands. The line rules read no TOML, so this holds inside the array's
        // strings too; only a value that is itself a string runs on to its closing quotes. One the memo
        // shows to close does so earlier.
        if (!closes && (state.str == Str::None || bracketed) && startsWithKey(m_lines[j]))
            break;
        if (!closes) {
            const auto &memos = memo.memos[SpanMemo::index(state.str, bracketed)];
            if (!memos.empty() && memos[j].valid) {
                // The same text moves the depth by the same amounts, so the earlier result is
                // shifted by the difference. If an earlier value came here at depth 2 and fell to
                // 1, one coming at 3 falls to 2 and never closes; one coming at 1 reaches 0 and
                // closes.
                const qsizetype shifted = state.depth - memos[j].depth + memos[j].minAfter;
                if (shifted >= 1) {
                    tail = shifted;
                    break;
                }
                // The memo tells that the value closes but not where, so the walk goes on to find
                // the line, with no more lookups or recording.
                closes = true;
            } else {
                memo.passed.push_back({j, state.depth, state.str, noCheck});
            }
        }
        const qsizetype least = advance(m_text, state, m_lines[j].start, m_lines[j].end);
        if (state.closed)
            return j;
        // The last entry is the one pushed for this line earlier in the same round.
        if (!closes)
            memo.passed.back().minWithin = least;
        if (state.broken)
            break;
    }
    // Never closed: remember the way for later values, and read this line alone.
    for (auto it = memo.passed.rbegin(); it != memo.passed.rend(); ++it) {
        tail = std::min(tail, it->minWithin);
        auto &memos = memo.memos[SpanMemo::index(it->str, bracketed)];
        if (memos.empty())
            memos.resize(m_lines.size());
        memos[it->line] = {it->depth, tail, true};
    }
    return index;
}

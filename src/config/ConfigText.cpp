#include "config/ConfigText.h"

#include "config/TomlTables.h"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

constexpr qsizetype noCheck = std::numeric_limits<qsizetype>::max() / 4;

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

bool isBareKeyChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

bool startsTriple(QStringView s, qsizetype pos, QChar q)
{
    return pos + 2 < s.size() && s[pos] == q && s[pos + 1] == q && s[pos + 2] == q;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// One escape of a basic string at s[pos] == '\'; appends its meaning and returns the index after it.
// An escape TOML does not know is kept as written.
qsizetype readEscape(QStringView s, qsizetype pos, QString &out)
{
    if (pos + 1 >= s.size()) {
        out += u'\\';
        return pos + 1;
    }
    const QChar c = s[pos + 1];
    switch (c.unicode()) {
    case u'b': out += u'\b'; return pos + 2;
    case u't': out += u'\t'; return pos + 2;
    case u'n': out += u'\n'; return pos + 2;
    case u'f': out += u'\f'; return pos + 2;
    case u'r': out += u'\r'; return pos + 2;
    case u'"': out += u'"'; return pos + 2;
    case u'\\': out += u'\\'; return pos + 2;
    case u'u':
    case u'U': {
        const int digits = c == u'u' ? 4 : 8;
        char32_t code = 0;
        bool ok = pos + 2 + digits <= s.size();
        for (int i = 0; ok && i < digits; ++i) {
            const int d = hexDigit(s[pos + 2 + i]);
            ok = d >= 0;
            code = code * 16 + char32_t(d < 0 ? 0 : d);
        }
        if (ok && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            out += QString::fromUcs4(&code, 1);
            return pos + 2 + digits;
        }
        break;
    }
    default:
        break;
    }
    out += u'\\';
    return pos + 1;
}


bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Digits of one base with single underscores between them, and nothing else.
bool isDigitRun(QStringView w, int base)
{
    if (w.isEmpty())
        return false;
    bool digit = false;
    for (const QChar c : w) {
        if (c == u'_') {
            if (!digit)
                return false;
            digit = false;
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0 || d >= base)
            return false;
        digit = true;
    }
    return digit;
}

// A TOML integer or float, any form; its value as a double.
bool readTomlNumber(QStringView w, double *value, bool *isInteger)
{
    // Most numbers are plain decimal integers.
    if (!value && !w.isEmpty() && (w[0] != u'0' || w.size() == 1)
        && std::all_of(w.begin(), w.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        if (isInteger)
            *isInteger = true;
        return true;
    }
    const bool signedForm = !w.isEmpty() && (w[0] == u'+' || w[0] == u'-');
    const QStringView u = signedForm ? w.sliced(1) : w;
    const bool negative = signedForm && w[0] == u'-';
    if (u == u"inf" || u == u"nan") {
        if (value)
            *value = u == u"inf" ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -NAN : NAN);
        if (isInteger)
            *isInteger = false;
        return true;
    }
    if (u.size() > 2 && u[0] == u'0' && (u[1] == u'x' || u[1] == u'o' || u[1] == u'b')) {
        const int base = u[1] == u'x' ? 16 : u[1] == u'o' ? 8 : 2;
        if (signedForm || !isDigitRun(u.sliced(2), base))
            return false;
        if (value) {
            double v = 0;
            for (const QChar c : u.sliced(2)) {
                if (c != u'_')
                    v = v * base + hexDigit(c);
            }
            *value = v;
        }
        if (isInteger)
            *isInteger = true;
        return true;
    }
    qsizetype p = 0;
    while (p < u.size() && (isDigit(u[p]) || u[p] == u'_'))
        ++p;
    const QStringView whole = u.first(p);
    if (!isDigitRun(whole, 10) || (whole.size() > 1 && whole[0] == u'0'))
        return false;
    bool integer = true;
    if (p < u.size() && u[p] == u'.') {
        qsizetype e = ++p;
        while (e < u.size() && (isDigit(u[e]) || u[e] == u'_'))
            ++e;
        if (!isDigitRun(u.sliced(p, e - p), 10))
            return false;
        p = e;
        integer = false;
    }
    if (p < u.size() && (u[p] == u'e' || u[p] == u'E')) {
        ++p;
        if (p < u.size() && (u[p] == u'+' || u[p] == u'-'))
            ++p;
        if (!isDigitRun(u.sliced(p), 10))
            return false;
        p = u.size();
        integer = false;
    }
    if (p != u.size())
        return false;
    if (value) {
        QByteArray bytes = w.toLatin1();
        bytes.replace('_', QByteArray());
        static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        *value = strtod_l(bytes.constData(), nullptr, posix);
    }
    if (isInteger)
        *isInteger = integer;
    return true;
}

bool twoDigits(QStringView w, qsizetype p, int max)
{
    if (p + 2 > w.size() || !isDigit(w[p]) || !isDigit(w[p + 1]))
        return false;
    return (w[p].unicode() - u'0') * 10 + (w[p + 1].unicode() - u'0') <= max;
}

// A date of the calendar: 30 February and 29 February of a common year are none.
bool isTomlDate(QStringView w)
{
    if (!(w.size() == 10 && isDigit(w[0]) && isDigit(w[1]) && isDigit(w[2]) && isDigit(w[3]) && w[4] == u'-'
          && twoDigits(w, 5, 12) && w[7] == u'-' && twoDigits(w, 8, 31)))
        return false;
    const auto number = [&](qsizetype from, qsizetype size) {
        int n = 0;
        for (qsizetype i = from; i < from + size; ++i)
            n = n * 10 + (w[i].unicode() - u'0');
        return n;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && day >= 1 && day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// HH:MM:SS with an optional fraction, then an offset when `offset` allows one.
bool isTomlTime(QStringView w, bool offset)
{
    if (!(twoDigits(w, 0, 23) && w.size() >= 8 && w[2] == u':' && twoDigits(w, 3, 59) && w[5] == u':'
          && twoDigits(w, 6, 60)))
        return false;
    qsizetype p = 8;
    if (p < w.size() && w[p] == u'.') {
        const qsizetype from = ++p;
        while (p < w.size() && isDigit(w[p]))
            ++p;
        if (p == from)
            return false;
    }
    if (p == w.size())
        return true;
    if (!offset)
        return false;
    if ((w[p] == u'Z' || w[p] == u'z') && p + 1 == w.size())
        return true;
    return (w[p] == u'+' || w[p] == u'-') && p + 6 == w.size() && twoDigits(w, p + 1, 23) && w[p + 3] == u':'
        && twoDigits(w, p + 4, 59);
}

bool isTomlDateTime(QStringView w)
{
    if (isTomlDate(w) || isTomlTime(w, false))
        return true;
    return w.size() > 11 && isTomlDate(w.first(10)) && (w[10] == u'T' || w[10] == u't' || w[10] == u' ')
        && isTomlTime(w.sliced(11), true);
}

bool isScalarChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-'
        || u == u'+' || u == u'.' || u == u':';
}

bool isControl(char16_t u)
{
    return (u < 0x20 && u != u'\t') || u == 0x7f;
}

// TOML's grammar over a text, token by token. Every scan returns the index after what it read, or -1 when the
// text does not follow the grammar there. Values may nest only so deep, so that no input exhausts the stack.
class TomlLexer {
public:
    explicit TomlLexer(QStringView text)
        : t(text)
    {
    }

    bool at(qsizetype p, char16_t c) const { return p >= 0 && p < t.size() && t[p] == c; }

    qsizetype blanks(qsizetype p) const
    {
        while (p < t.size() && (t[p] == u' ' || t[p] == u'\t'))
            ++p;
        return p;
    }

    qsizetype newline(qsizetype p) const
    {
        if (at(p, u'\n'))
            return p + 1;
        if (at(p, u'\r') && at(p + 1, u'\n'))
            return p + 2;
        return -1;
    }

    // From a "#" to the end of its line, the line break excluded.
    qsizetype comment(qsizetype p) const
    {
        for (++p; p < t.size(); ++p) {
            const char16_t c = t[p].unicode();
            if ((c < 0x20 || c == 0x7f) && c != u'\t') {
                if (c == u'\n')
                    return p;
                return c == u'\r' && at(p + 1, u'\n') ? p : -1;
            }
        }
        return p;
    }

    // Blanks, comments and line breaks, as arrays allow between their items.
    qsizetype gap(qsizetype p) const
    {
        for (;;) {
            p = blanks(p);
            if (at(p, u'#')) {
                p = comment(p);
                if (p < 0)
                    return -1;
            }
            const qsizetype n = newline(p);
            if (n < 0)
                return p;
            p = n;
        }
    }

    qsizetype escape(qsizetype p, QString *out) const
    {
        if (p + 1 >= t.size())
            return -1;
        const char16_t c = t[p + 1].unicode();
        QChar plain;
        switch (c) {
        case u'b': plain = u'\b'; break;
        case u't': plain = u'\t'; break;
        case u'n': plain = u'\n'; break;
        case u'f': plain = u'\f'; break;
        case u'r': plain = u'\r'; break;
        case u'"': plain = u'"'; break;
        case u'\\': plain = u'\\'; break;
        case u'u':
        case u'U': {
            const int digits = c == u'u' ? 4 : 8;
            if (p + 2 + digits > t.size())
                return -1;
            char32_t code = 0;
            for (int i = 0; i < digits; ++i) {
                const int d = hexDigit(t[p + 2 + i]);
                if (d < 0)
                    return -1;
                code = code * 16 + char32_t(d);
            }
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return -1;
            if (out)
                *out += QString::fromUcs4(&code, 1);
            return p + 2 + digits;
        }
        default:
            return -1;
        }
        if (out)
            *out += plain;
        return p + 2;
    }

    // A string of any of TOML's four kinds at t[p], decoded into out when out is given.
    qsizetype string(qsizetype p, QString *out) const
    {
        const char16_t q = t[p].unicode();
        const bool basic = q == u'"';
        if (at(p + 1, q) && at(p + 2, q)) {
            p += 3;
            if (const qsizetype n = newline(p); n >= 0)
                p = n;
            for (;;) {
                if (p >= t.size())
                    return -1;
                const char16_t c = t[p].unicode();
                if (c == q && at(p + 1, q) && at(p + 2, q)) {
                    qsizetype run = 3;
                    while (at(p + run, q))
                        ++run;
                    if (run > 5)
                        return -1;
                    if (out)
                        *out += QString(run - 3, QChar(q));
                    return p + run;
                }
                if (const qsizetype n = newline(p); n >= 0) {
                    if (out)
                        *out += u'\n';
                    p = n;
                    continue;
                }
                if (basic && c == u'\\') {
                    const qsizetype k = blanks(p + 1);
                    if (newline(k) >= 0) {
                        p = k;
                        while (newline(p) >= 0)
                            p = blanks(newline(p));
                        continue;
                    }
                    p = escape(p, out);
                    if (p < 0)
                        return -1;
                    continue;
                }
                if (isControl(c))
                    return -1;
                if (out)
                    *out += t[p];
                ++p;
            }
        }
        for (++p;; ++p) {
            if (p >= t.size())
                return -1;
            const char16_t c = t[p].unicode();
            if (c == q)
                return p + 1;
            if (c < 0x20 || c == 0x7f || c == u'\\') {
                if (c == u'\\' && basic) {
                    p = escape(p, out) - 1;
                    if (p < 0)
                        return -1;
                    continue;
                }
                if (c != u'\\' && c != u'\t')
                    return -1;
            }
            if (out)
                *out += t[p];
        }
    }

    // A key of one or more parts joined by dots; each part decoded into parts when given.
    qsizetype key(qsizetype p, int *count, QStringList *parts) const
    {
        for (int n = 1;; ++n) {
            if (at(p, u'"') || at(p, u'\'')) {
                if (at(p + 1, t[p].unicode()) && at(p + 2, t[p].unicode()))
                    return -1;
                QString part;
                p = string(p, parts ? &part : nullptr);
                if (p < 0)
                    return -1;
                if (parts)
                    parts->append(part);
            } else {
                const qsizetype from = p;
                while (p < t.size() && isBareKeyChar(t[p]))
                    ++p;
                if (p == from)
                    return -1;
                if (parts)
                    parts->append(t.sliced(from, p - from).toString());
            }
            const qsizetype q = blanks(p);
            if (!at(q, u'.')) {
                if (count)
                    *count = n;
                return p;
            }
            p = blanks(q + 1);
        }
    }

    // A key's parts as views: bare ones into the text, quoted ones decoded and kept by tables.
    qsizetype keyViews(qsizetype p, TomlTables::Parts &parts, TomlTables &tables) const
    {
        for (;;) {
            if (at(p, u'"') || at(p, u'\'')) {
                if (at(p + 1, t[p].unicode()) && at(p + 2, t[p].unicode()))
                    return -1;
                QString part;
                p = string(p, &part);
                if (p < 0)
                    return -1;
                parts.append(tables.keep(std::move(part)));
            } else {
                const qsizetype from = p;
                while (p < t.size() && isBareKeyChar(t[p]))
                    ++p;
                if (p == from)
                    return -1;
                parts.append(t.sliced(from, p - from));
            }
            const qsizetype q = blanks(p);
            if (!at(q, u'.'))
                return p;
            p = blanks(q + 1);
        }
    }

    // A bare value: a boolean, a number, a date or a time.
    qsizetype scalar(qsizetype p, bool *number) const
    {
        qsizetype e = p;
        while (e < t.size() && isScalarChar(t[e]))
            ++e;
        // A date and a time may stand apart by one space.
        if (e - p == 10 && at(e, u' ') && e + 1 < t.size() && isDigit(t[e + 1]) && isTomlDate(t.sliced(p, 10))) {
            qsizetype f = e + 1;
            while (f < t.size() && isScalarChar(t[f]))
                ++f;
            if (isTomlTime(t.sliced(e + 1, f - e - 1), true))
                return f;
        }
        const QStringView w = t.sliced(p, e - p);
        if (w.isEmpty())
            return -1;
        const bool isNumber = readTomlNumber(w, nullptr, nullptr);
        if (number)
            *number = isNumber;
        if (w == u"true" || w == u"false" || isNumber || isTomlDateTime(w))
            return e;
        return -1;
    }

    // Any value; the spans of the numbers in it go to numbers when given.
    qsizetype value(qsizetype p, std::vector<std::pair<qsizetype, qsizetype>> *numbers = nullptr)
    {
        if (p >= t.size())
            return -1;
        const QChar c = t[p];
        if (c == u'"' || c == u'\'')
            return string(p, nullptr);
        if (c == u'[' || c == u'{') {
            if (++depth > maxDepth)
                return -1;
            const qsizetype end = c == u'[' ? array(p, numbers) : inlineTable(p, numbers);
            --depth;
            return end;
        }
        bool number = false;
        const qsizetype end = scalar(p, &number);
        if (end >= 0 && number && numbers)
            numbers->emplace_back(p, end);
        return end;
    }

    qsizetype array(qsizetype p, std::vector<std::pair<qsizetype, qsizetype>> *numbers)
    {
        p = gap(p + 1);
        while (p >= 0 && !at(p, u']')) {
            p = value(p, numbers);
            if (p < 0)
                return -1;
            p = gap(p);
            if (at(p, u','))
                p = gap(p + 1);
            else if (!at(p, u']'))
                return -1;
        }
        return p < 0 ? -1 : p + 1;
    }

    qsizetype inlineTable(qsizetype p, std::vector<std::pair<qsizetype, qsizetype>> *numbers)
    {
        p = blanks(p + 1);
        if (at(p, u'}'))
            return p + 1;
        // Each inline table defines its keys once, as a document does.
        TomlTables tables;
        for (;;) {
            TomlTables::Parts parts;
            p = keyViews(p, parts, tables);
            if (p < 0)
                return -1;
            if (!tables.key(parts, at(blanks(blanks(p) + 1), u'{')))
                return -1;
            p = blanks(p);
            if (!at(p, u'='))
                return -1;
            p = value(blanks(p + 1), numbers);
            if (p < 0)
                return -1;
            p = blanks(p);
            if (at(p, u'}'))
                return p + 1;
            if (!at(p, u','))
                return -1;
            p = blanks(p + 1);
        }
    }

    // The value at t[p], already known to follow the grammar, as the reader uses it.
    ConfigText::TomlValue decode(qsizetype p) const
    {
        using Type = ConfigText::TomlValue::Type;
        ConfigText::TomlValue v;
        const QChar c = t[p];
        if (c == u'"' || c == u'\'') {
            string(p, &v.string);
            v.type = Type::String;
            return v;
        }
        if (c == u'[') {
            p = gap(p + 1);
            while (!at(p, u']')) {
                if (!at(p, u'"') && !at(p, u'\''))
                    return {};
                QString item;
                p = gap(string(p, &item));
                v.items.append(item);
                if (at(p, u','))
                    p = gap(p + 1);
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
        } else if (readTomlNumber(w, &v.number, nullptr) && !(at(e, u' ') && isTomlDate(w))) {
            v.type = Type::Number;
        }
        return v;
    }

    static constexpr int maxDepth = 1000;
    QStringView t;
    int depth = 0;
};

} // namespace

bool ConfigText::isWhiteSpace(QChar c)
{
    return c == u' ' || c == u'\t' || (c.unicode() > 0x7f && c.category() == QChar::Separator_Space);
}

bool ConfigText::isWhiteSpaceOrLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return isWhiteSpace(c);
    }
}

QStringView ConfigText::trimmedWhiteSpace(QStringView s)
{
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

bool ConfigText::isSingle(QStringView s, qsizetype pos)
{
    // Whether a boundary falls around s[pos] depends only on its neighbours; ASCII neighbours never join.
    const bool asciiBefore = pos == 0 || s[pos - 1].unicode() < 0x80;
    const bool asciiAfter = pos + 1 >= s.size() || s[pos + 1].unicode() < 0x80;
    if (asciiBefore && asciiAfter)
        return true;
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

QList<QStringView> ConfigText::hotkeyPieces(QStringView text, Commas commas)
{
    QList<QStringView> pieces;
    // The comma key alone, or after a "+", is a hotkey of its own rather than a separator.
    if (commas == Commas::KeysToo && trimmedWhiteSpaceAndLineBreaks(text) == u",") {
        pieces.append(trimmedWhiteSpaceAndLineBreaks(text));
        return pieces;
    }
    qsizetype from = 0;
    qsizetype search = 0;
    for (;;) {
        qsizetype comma = indexOfSingle(text, u',', search);
        if (comma > 0 && commas == Commas::KeysToo && text[comma - 1] == u'+') {
            search = comma + 1;
            continue;
        }
        const QStringView piece = trimmedWhiteSpaceAndLineBreaks(text.sliced(from, (comma < 0 ? text.size() : comma) - from));
        if (!piece.isEmpty())
            pieces.append(piece);
        if (comma < 0)
            return pieces;
        from = search = comma + 1;
    }
}

std::optional<ConfigText::TomlString> ConfigText::readString(QStringView s, qsizetype pos)
{
    if (pos >= s.size() || !isQuote(s[pos]))
        return std::nullopt;
    const QChar q = s[pos];
    TomlString r;
    if (startsTriple(s, pos, q)) {
        qsizetype p = pos + 3;
        // A line break right after the opening delimiter is not part of the string.
        if (p < s.size() && s[p] == u'\n')
            ++p;
        else if (p + 1 < s.size() && s[p] == u'\r' && s[p + 1] == u'\n')
            p += 2;
        while (p < s.size()) {
            const QChar c = s[p];
            if (c == q && startsTriple(s, p, q)) {
                qsizetype run = 3;
                while (p + run < s.size() && s[p + run] == q)
                    ++run;
                // Up to two quotes right before the closing delimiter belong to the string.
                r.content += QString(std::min<qsizetype>(run - 3, 2), q);
                r.end = p + run;
                return r;
            }
            if (q == u'"' && c == u'\\') {
                // A backslash ending a line swallows the line break and the white space after it.
                qsizetype k = p + 1;
                while (k < s.size() && isWhiteSpace(s[k]))
                    ++k;
                if (k < s.size() && (s[k] == u'\n' || s[k] == u'\r')) {
                    while (k < s.size() && (isWhiteSpace(s[k]) || s[k] == u'\n' || s[k] == u'\r'))
                        ++k;
                    p = k;
                    continue;
                }
                p = readEscape(s, p, r.content);
                continue;
            }
            r.content += c;
            ++p;
        }
        return std::nullopt;
    }
    qsizetype p = pos + 1;
    while (p < s.size()) {
        const QChar c = s[p];
        if (c == q) {
            r.end = p + 1;
            return r;
        }
        if (c == u'\n')
            return std::nullopt;
        if (q == u'"' && c == u'\\') {
            p = readEscape(s, p, r.content);
            continue;
        }
        r.content += c;
        ++p;
    }
    return std::nullopt;
}

ConfigText::ConfigText(const QString &text, Rules rules)
    : m_text(text)
{
    const QStringView t(m_text);
    qsizetype start = t.startsWith(QChar(0xfeff)) ? 1 : 0;
    qsizetype breaks = 0, crlfs = 0;
    const char16_t *const units = t.utf16();
    const char16_t *const unitsEnd = units + t.size();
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
        const bool crlf = lf > start && t[lf - 1] == u'\r';
        crlfs += crlf ? 1 : 0;
        line.end = crlf ? lf - 1 : lf;
        line.next = lf + 1;
        m_lines.push_back(std::move(line));
        start = lf + 1;
    }
    m_crlf = breaks > 0 && crlfs == breaks;
    if (rules == Rules::Auto && readToml()) {
        m_toml = true;
        return;
    }
    for (Line &line : m_lines) {
        Line plain;
        plain.start = line.start;
        plain.end = line.end;
        plain.next = line.next;
        line = std::move(plain);
    }
    for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
        classify(i);
        const qsizetype last = m_lines[i].last;
        while (i < last)
            m_lines[++i].kind = Kind::Inner;
    }
}

// Statements by TOML's grammar; false as soon as the text leaves it.
bool ConfigText::readToml()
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
        if (p == line.end) {
            line.kind = Kind::Blank;
            continue;
        }
        if (t[p] == u'#') {
            if (lexer.comment(p) != line.end)
                return false;
            line.kind = Kind::Comment;
            continue;
        }
        if (t[p] == u'[') {
            const bool array = lexer.at(p + 1, u'[');
            const qsizetype from = lexer.blanks(p + (array ? 2 : 1));
            TomlTables::Parts names;
            const qsizetype to = lexer.keyViews(from, names, tables);
            if (to < 0)
                return false;
            const qsizetype parts = names.size();
            qsizetype q = lexer.blanks(to);
            if (!lexer.at(q, u']') || (array && !lexer.at(q + 1, u']')))
                return false;
            q = lexer.blanks(q + (array ? 2 : 1));
            if (lexer.at(q, u'#'))
                q = lexer.comment(q);
            if (q != line.end || !tables.header(names, array))
                return false;
            line.kind = array ? Kind::ArrayHeader : Kind::Header;
            line.dotted = parts > 1;
            if (parts == 1)
                setName(line, from, to);
            else
                line.nameStart = from, line.nameEnd = to;
            continue;
        }
        TomlTables::Parts names;
        const qsizetype to = lexer.keyViews(p, names, tables);
        if (to < 0)
            return false;
        const qsizetype parts = names.size();
        const qsizetype eq = lexer.blanks(to);
        if (!lexer.at(eq, u'='))
            return false;
        const qsizetype valueStart = lexer.blanks(eq + 1);
        const qsizetype valueEnd = lexer.value(valueStart);
        if (valueEnd < 0)
            return false;
        qsizetype last = i;
        while (m_lines[last].end < valueEnd)
            ++last;
        qsizetype q = lexer.blanks(valueEnd);
        if (lexer.at(q, u'#'))
            q = lexer.comment(q);
        if (q != m_lines[last].end || !tables.key(names, lexer.at(valueStart, u'{')))
            return false;
        line.kind = Kind::Key;
        line.dotted = parts > 1;
        if (parts == 1)
            setName(line, p, to);
        else
            line.nameStart = p, line.nameEnd = to;
        line.valueStart = valueStart;
        line.valueEnd = valueEnd;
        line.last = last;
        while (i < last) {
            Line &inner = m_lines[++i];
            inner.kind = Kind::Inner;
            inner.last = i;
            inner.indentEnd = inner.start;
        }
    }
    return true;
}

ConfigText::TomlValue ConfigText::tomlValueAt(qsizetype position) const
{
    return TomlLexer(m_text).decode(position);
}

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
    if (line.quotedName)
        return *line.quotedName;
    return QStringView(m_text).sliced(line.nameStart, line.nameEnd - line.nameStart);
}

QString ConfigText::value(qsizetype index) const
{
    const QStringView t(m_text);
    const Line &line = m_lines[index];
    if (m_toml) {
        QString v = t.sliced(line.valueStart, line.valueEnd - line.valueStart).toString();
        if (line.last != index)
            v.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return v;
    }
    if (line.last == index)
        return t.sliced(line.valueStart, line.valueEnd - line.valueStart).toString();
    const qsizetype end = m_lines[line.last].end;
    QString v = trimmedWhiteSpace(t.sliced(line.valueStart, end - line.valueStart)).toString();
    v.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return v;
}

QStringView ConfigText::indentation(const Line &line) const
{
    return QStringView(m_text).sliced(line.start, line.indentEnd - line.start);
}

void ConfigText::classify(qsizetype index)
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
        line.kind = Kind::Header;
        if (readHeader(line, from, to))
            return;
        line.kind = Kind::Other;
    }
    if (!readKey(line, from, to))
        return;
    line.kind = Kind::Key;
    const qsizetype v = line.valueStart;
    const bool opens = v < line.valueEnd
        && ((t[v] == u'[' && isSingle(t, v)) || t[v] == u'{' || startsTriple(t, v, u'"') || startsTriple(t, v, u'\''));
    if (opens)
        line.last = spanEnd(index);
}

void ConfigText::setName(Line &line, qsizetype from, qsizetype to) const
{
    const QStringView t(m_text);
    line.nameStart = from;
    line.nameEnd = to;
    line.quotedName.reset();
    if (from < to && isQuote(t[from]) && !startsTriple(t, from, t[from])) {
        const auto s = readString(t.first(to), from);
        if (s && s->end == to)
            line.quotedName = s->content;
    }
}

bool ConfigText::readHeader(Line &line, qsizetype from, qsizetype to) const
{
    const QStringView t(m_text);
    const bool array = from + 1 < to && t[from + 1] == u'[' && isSingle(t, from + 1);
    // The closing bracket is the first one outside quotes; a comment may follow it.
    qsizetype p = from + (array ? 2 : 1);
    qsizetype close = -1;
    while (p < to) {
        const QChar c = t[p];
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

bool ConfigText::readKey(Line &line, qsizetype from, qsizetype to) const
{
    const QStringView t(m_text);
    qsizetype eq = -1;
    std::optional<QString> quoted;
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
    const QStringView key = trimmedWhiteSpace(t.sliced(from, eq - from));
    line.nameStart = key.data() - t.data();
    line.nameEnd = line.nameStart + key.size();
    line.quotedName = std::move(quoted);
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

// Runs a value through one line's characters; returns the least depth at which a bracket or string closed.
qsizetype ConfigText::feed(SpanState &state, qsizetype from, qsizetype to) const
{
    const QStringView t(m_text);
    qsizetype least = noCheck;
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
            if (c == u'\\' && state.str == Str::MultiBasic) {
                p += 2;
            } else if (c == q && startsTriple(t.first(to), p, q)) {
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
        if (c == u'#' && isSingle(t, p))
            break;
        if (c == u'{' || (c == u'[' && isSingle(t, p))) {
            openers.append(c.unicode());
            ++state.depth;
        } else if (c == u'}' || (c == u']' && isSingle(t, p))) {
            const bool brace = c == u'}';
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

qsizetype ConfigText::spanEnd(qsizetype index)
{
    const QChar first = m_text[m_lines[index].valueStart];
    const bool bracketed = first == u'[' || first == u'{';
    SpanState state;
    feed(state, m_lines[index].valueStart, m_lines[index].end);
    if (state.closed || state.broken)
        return index;
    const qsizetype count = qsizetype(m_lines.size());
    m_passed.clear();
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
            const auto &memos = m_memos[memoIndex(state.str, bracketed)];
            if (!memos.empty() && memos[j].valid) {
                const qsizetype shifted = state.depth - memos[j].depth + memos[j].minAfter;
                if (shifted >= 1) {
                    tail = shifted;
                    break;
                }
                closes = true;
            } else {
                m_passed.push_back({j, state.depth, state.str, noCheck});
            }
        }
        const qsizetype least = feed(state, m_lines[j].start, m_lines[j].end);
        if (state.closed)
            return j;
        if (!closes)
            m_passed.back().minWithin = least;
        if (state.broken)
            break;
    }
    // Never closed: remember the way for later values, and read this line alone.
    for (auto it = m_passed.rbegin(); it != m_passed.rend(); ++it) {
        tail = std::min(tail, it->minWithin);
        auto &memos = m_memos[memoIndex(it->str, bracketed)];
        if (memos.empty())
            memos.resize(m_lines.size());
        memos[it->line] = {it->depth, tail, true};
    }
    return index;
}

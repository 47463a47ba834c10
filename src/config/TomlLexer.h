// TOML's tokens and the lexer that follows its grammar: strings and escapes, keys, numbers, dates, values.
#pragma once

#include "config/TomlTables.h"

#include <QChar>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <vector>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

// TOML's tokens: strings and their escapes, keys, numbers, dates and times, and the lexer that follows the
// grammar over a whole text. Used by ConfigText alone.
namespace tomlLexer {

inline bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// White space as the line rules trim it: space, tab and the other Unicode space separators.
inline bool isLineBlank(QChar c)
{
    return c == u' ' || c == u'\t' || (c.unicode() > 0x7f && c.category() == QChar::Separator_Space);
}

inline bool isBareKeyChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

// The bound is tested before the reads, so a position near the end yields false.
inline bool startsTriple(QStringView s, qsizetype pos, QChar q)
{
    return pos + 2 < s.size() && s[pos] == q && s[pos + 1] == q && s[pos + 2] == q;
}

// The -1 for anything else must be tested before the result is used as a digit.
inline int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// QString::fromUcs4 would take a U+FEFF for a byte-order mark and drop it.
inline void appendCodePoint(QString &out, char32_t code)
{
    out += QStringView(QChar::fromUcs4(code));
}

inline bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Digits of one base with single underscores between them, and nothing else.
inline bool isDigitRun(QStringView w, int base)
{
    if (w.isEmpty())
        return false;
    // True just after a digit, the only place where an underscore may stand: "1_000" passes, while
    // "_1", "1__0" and "1_" fail.
    bool digit = false;
    for (const QChar c : w) {
        if (c == u'_') {
            if (!digit)
                return false;
            digit = false;
            continue;
        }
        // hexDigit knows digits up to 15, so the base narrows them: "8" is refused in base 8 and
        // "a" in base 10.
        const int d = hexDigit(c);
        if (d < 0 || d >= base)
            return false;
        digit = true;
    }
    return digit;
}

// A TOML integer or float, any form; its value as a double.
inline bool readTomlNumber(QStringView w, double *value, bool *isInteger)
{
    // Most numbers are plain decimal integers.
    if (!value && !w.isEmpty() && (w[0] != u'0' || w.size() == 1)
        && std::all_of(w.begin(), w.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        // This shortcut serves callers that want no value. A longer word with a leading zero must
        // not come here: "012" goes on to the full check, which refuses it.
        if (isInteger)
            *isInteger = true;
        return true;
    }
    const bool signedForm = !w.isEmpty() && (w[0] == u'+' || w[0] == u'-');
    const QStringView u = signedForm ? w.sliced(1) : w;
    const bool negative = signedForm && w[0] == u'-';
    // These are matched in lower case only, with or without a sign, and count as floats.
    if (u == u"inf" || u == u"nan") {
        if (value)
            *value = u == u"inf" ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -NAN : NAN);
        if (isInteger)
            *isInteger = false;
        return true;
    }
    if (u.size() > 2 && u[0] == u'0' && (u[1] == u'x' || u[1] == u'o' || u[1] == u'b')) {
        const int base = u[1] == u'x' ? 16 : u[1] == u'o' ? 8 : 2;
        // A prefixed number takes no sign, so "+0x1F" is refused.
        if (signedForm || !isDigitRun(u.sliced(2), base))
            return false;
        if (value) {
            // "0x1_F" gives 1, then 1 * 16 + 15 = 31. The sum is a double, so a very long number
            // loses its low digits instead of wrapping around.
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
    // A lone "0" may be the whole part, as in "0.5", but "05" is refused. An empty whole part, as
    // in ".5", fails as well.
    if (!isDigitRun(whole, 10) || (whole.size() > 1 && whole[0] == u'0'))
        return false;
    bool integer = true;
    if (p < u.size() && u[p] == u'.') {
        // The digits after the point must form a run of their own, which refuses "1." and "1._5".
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
        // The exponent takes the rest of the word, so anything after its digits fails here. Unlike
        // the whole part it may have leading zeros: "1e06" passes.
        if (!isDigitRun(u.sliced(p), 10))
            return false;
        p = u.size();
        integer = false;
    }
    if (p != u.size())
        return false;
    if (value) {
        // The sign is still in w and strtod_l reads it. The underscores must go, since parsing
        // would stop at the first one and turn "1_000" into 1.
        QByteArray bytes = w.toLatin1();
        bytes.replace('_', QByteArray());
        // strtod follows the process locale, and one with a decimal comma would read "1.5" as 1,
        // hence the fixed "C" locale. It is created once and kept for the life of the process.
        static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        *value = strtod_l(bytes.constData(), nullptr, posix);
    }
    if (isInteger)
        *isInteger = integer;
    return true;
}

// Only the upper bound is checked, so "00" passes; where zero is wrong, as for a month or a day,
// the caller must test that itself.
inline bool twoDigits(QStringView w, qsizetype p, int max)
{
    if (p + 2 > w.size() || !isDigit(w[p]) || !isDigit(w[p + 1]))
        return false;
    return (w[p].unicode() - u'0') * 10 + (w[p + 1].unicode() - u'0') <= max;
}

// A date of the calendar: 30 February and 29 February of a common year are none.
inline bool isTomlDate(QStringView w)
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
    // The test of month must come first, as month 00 would index days at -1; twoDigits has already
    // capped it at 12. For 1900-02-29 leap is false, since 1900 divides by 100 but not by 400, and
    // 29 <= 28 fails.
    return month >= 1 && day >= 1 && day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// HH:MM:SS with an optional fraction, then an offset when `offset` allows one.
inline bool isTomlTime(QStringView w, bool offset)
{
    // Seconds may be 60, for a leap second, and cannot be left out: "07:32" is refused.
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
    // An offset is exactly six characters, such as "+02:00"; the size is tested before w[p + 3] is
    // read.
    return (w[p] == u'+' || w[p] == u'-') && p + 6 == w.size() && twoDigits(w, p + 1, 23) && w[p + 3] == u':'
        && twoDigits(w, p + 4, 59);
}

inline bool isTomlDateTime(QStringView w)
{
    // A time without a date may carry no offset, so "07:32:00Z" fails here while
    // "1979-05-27T07:32:00Z" passes below.
    if (isTomlDate(w) || isTomlTime(w, false))
        return true;
    return w.size() > 11 && isTomlDate(w.first(10)) && (w[10] == u'T' || w[10] == u't' || w[10] == u' ')
        && isTomlTime(w.sliced(11), true);
}

// Covers the letters of words and exponents and the marks of numbers, dates and times. It only
// finds where a word ends; whether the word means anything is decided afterwards.
inline bool isScalarChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-'
        || u == u'+' || u == u'.' || u == u':';
}

// Line breaks count as controls too, so a multi-line string must deal with them before it asks.
inline bool isControl(char16_t u)
{
    return (u < 0x20 && u != u'\t') || u == 0x7f;
}

// How strictly strings are read: by TOML's grammar, or as leniently as the line rules read a quoted value.
enum class Strictness : quint8 { Toml, Lines };

// TOML's grammar over a text, token by token. Every scan returns the index after what it read, or -1 when the
// text does not follow the grammar there. Values may nest only so deep, so that no input exhausts the stack.
class TomlLexer {
public:
    // Only a view is kept, so the text must outlive the lexer.
    explicit TomlLexer(QStringView text)
        : t(text)
    {
    }

    // Takes any index, -1 and positions past the end included, so a failed scan's result can be
    // passed straight in and matches nothing.
    bool at(qsizetype p, char16_t c) const { return p >= 0 && p < t.size() && t[p] == c; }

    // Unlike at(), this needs p not to be negative, so a scan that can fail must be tested before
    // its result comes here.
    qsizetype blanks(qsizetype p) const
    {
        while (p < t.size() && (t[p] == u' ' || t[p] == u'\t'))
            ++p;
        return p;
    }

    // A carriage return alone is no line break and gives -1.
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
                // The index returned is that of the "\r", so that newline() then takes both
                // characters. A lone "\r" fails, like any other control character but the tab.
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
            // Each turn takes at most one line. Without a line break here the gap is over, which
            // also covers the end of the text.
            const qsizetype n = newline(p);
            if (n < 0)
                return p;
            p = n;
        }
    }

    // One escape of a basic string at t[p], a backslash: appends its meaning to out when given and returns the
    // index after it. One TOML does not know fails by TOML's rules; the line rules keep its backslash as written.
    qsizetype escape(qsizetype p, QString *out, Strictness rules = Strictness::Toml) const
    {
        const auto unknown = [&]() -> qsizetype {
            if (rules == Strictness::Toml)
                return -1;
            if (out)
                *out += u'\\';
            return p + 1;
        };
        if (p + 1 >= t.size())
            return unknown();
        const char16_t c = t[p + 1].unicode();
        QChar plain;
        switch (c) {
        case u'b':
            plain = u'\b';
            break;
        case u't':
            plain = u'\t';
            break;
        case u'n':
            plain = u'\n';
            break;
        case u'f':
            plain = u'\f';
            break;
        case u'r':
            plain = u'\r';
            break;
        case u'"':
            plain = u'"';
            break;
        case u'\\':
            plain = u'\\';
            break;
        case u'u':
        case u'U': {
            const int digits = c == u'u' ? 4 : 8;
            if (p + 2 + digits > t.size())
                return unknown();
            char32_t code = 0;
            for (int i = 0; i < digits; ++i) {
                const int d = hexDigit(t[p + 2 + i]);
                if (d < 0)
                    return unknown();
                code = code * 16 + char32_t(d);
            }
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return unknown();
            if (out)
                appendCodePoint(*out, code);
            return p + 2 + digits;
        }
        default:
            return unknown();
        }
        if (out)
            *out += plain;
        return p + 2;
    }

    // After a backslash in a multi-line basic string: the index after the line breaks and blanks it swallows
    // when it ends its line, else -1. The line rules take any white space and a lone carriage return too.
    qsizetype lineContinuation(qsizetype p, Strictness rules) const
    {
        if (rules == Strictness::Toml) {
            p = blanks(p);
            if (newline(p) < 0)
                return -1;
            while (newline(p) >= 0)
                p = blanks(newline(p));
            return p;
        }
        const auto blank = [&](qsizetype i) { return i < t.size() && isLineBlank(t[i]); };
        const auto lineBreak = [&](qsizetype i) { return at(i, u'\n') || at(i, u'\r'); };
        while (blank(p))
            ++p;
        if (!lineBreak(p))
            return -1;
        while (blank(p) || lineBreak(p))
            ++p;
        return p;
    }

    // A string of any of TOML's four kinds at t[p], decoded into out when out is given. By the line rules a
    // string may hold control characters, keeps its line breaks as written and may close with more than five
    // quotes, of which the last three close it; only a line feed ends a one-line string early.
    qsizetype string(qsizetype p, QString *out, Strictness rules = Strictness::Toml) const
    {
        const bool strict = rules == Strictness::Toml;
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
                    if (run > 5 && strict)
                        return -1;
                    if (out)
                        *out += QString(std::min<qsizetype>(run - 3, 2), QChar(q));
                    return p + run;
                }
                if (const qsizetype n = newline(p); n >= 0 && strict) {
                    if (out)
                        *out += u'\n';
                    p = n;
                    continue;
                }
                if (basic && c == u'\\') {
                    if (const qsizetype k = lineContinuation(p + 1, rules); k >= 0) {
                        p = k;
                        continue;
                    }
                    p = escape(p, out, rules);
                    if (p < 0)
                        return -1;
                    continue;
                }
                if (strict && isControl(c))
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
            if (basic && c == u'\\') {
                p = escape(p, out, rules) - 1;
                if (p < 0)
                    return -1;
                continue;
            }
            if (c == u'\n' || (strict && isControl(c)))
                return -1;
            if (out)
                *out += t[p];
        }
    }

    // A key of one or more parts joined by dots; each part decoded into parts when given.
    qsizetype key(qsizetype p, int *count, QStringList *parts) const
    {
        for (int n = 1;; ++n) {
            if (at(p, u'"') || at(p, u'\'')) {
                // Three quotes would open a multi-line string, which cannot be a key. Two alone
                // are a valid, empty part.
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
            // The blanks are skipped only to look for a dot. Without one p is returned, right
            // behind the last part, so callers skip the blanks themselves.
            const qsizetype q = blanks(p);
            if (!at(q, u'.')) {
                if (count)
                    *count = n;
                return p;
            }
            // Another part must follow a dot, so "a." fails on the next turn.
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
                // A decoded part need not appear in the text as such, so a view needs a string
                // that outlives this loop.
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
            // For "1979-05-27 07:32:00Z" the first word ends at p + 10, f runs on to p + 20 and
            // that is returned. If the second word is no time, the scan goes on with the date
            // alone.
            qsizetype f = e + 1;
            while (f < t.size() && isScalarChar(t[f]))
                ++f;
            if (isTomlTime(t.sliced(e + 1, f - e - 1), true))
                return f;
        }
        const QStringView w = t.sliced(p, e - p);
        // Reached when a value starts with a character that no value can start with, such as ","
        // or "]".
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
            // Arrays and inline tables share one count, since each recurses into the other through
            // this method.
            if (++depth > maxDepth)
                return -1;
            const qsizetype end = c == u'[' ? array(p, numbers) : inlineTable(p, numbers);
            --depth;
            return end;
        }
        bool number = false;
        const qsizetype end = scalar(p, &number);
        // A span is half-open, from p up to but not including end, and spans arrive in text order.
        // Those found before a failure stay in the vector.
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
            // A comma may be followed directly by "]", so "[1, 2,]" passes, while "[,]" fails in
            // value(). If gap() failed, p is -1, neither test matches and the array fails too.
            if (at(p, u','))
                p = gap(p + 1);
            else if (!at(p, u']'))
                return -1;
        }
        return p < 0 ? -1 : p + 1;
    }

    qsizetype inlineTable(qsizetype p, std::vector<std::pair<qsizetype, qsizetype>> *numbers)
    {
        // Only blanks are skipped between entries, not gap(), so a line break or a comment there
        // fails. Inside an array nested in the table both are allowed.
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
            // This looks past the "=" for a "{" before the "=" itself is checked, since the key
            // must be recorded with its kind. A key defined twice fails here, as does { a = 1, a.b
            // = 2 }.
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
            // A key must follow the comma, so "{ a = 1, }" fails in keyViews on the next turn.
            p = blanks(p + 1);
        }
    }

    // Each level costs stack frames of value() and of array() or inlineTable(), so raising this
    // raises the stack a deeply nested text can use.
    static constexpr int maxDepth = 1000;
    QStringView t;
    int depth = 0;
};

} // namespace tomlLexer

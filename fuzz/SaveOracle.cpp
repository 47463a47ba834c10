/*
 * Predicts what a save leaves of a draft and of the text it rewrites, and names the first
 * departure. The `surviving` functions turn a draft into the values a file can hold, and
 * `fieldFault` and `keptUntouched` hold parsed values to them. The text around those values is
 * judged in two ways: `unmanagedLinesKept` works on raw lines and needs no valid TOML, while
 * `statementsKept` and `othersKept` rely on the scanner and parser of `TomlOracle`. The table
 * `configKeys` decides throughout which sections and keys are managed. Checks that return an
 * optional string give nothing on a pass, but also where they reach no verdict.
 */
#include "SaveOracle.h"

#include "FuzzCase.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace {

// Distinct key names over all sections, collected once on the first call. The section is dropped,
// so a name found here says nothing about which table it belongs to; `isManagedPath` is the test
// that pairs the two.
const QStringList &managedKeyNames()
{
    static const QStringList names = [] {
        QStringList n;
        for (const ConfigKey &key : configKeys) {
            const QString name = toQString(key.key);
            if (!n.contains(name))
                n << name;
        }
        return n;
    }();
    return names;
}

const QStringList &managedSections()
{
    static const QStringList names = [] {
        QStringList n;
        for (const ConfigKey &key : configKeys) {
            const QString name = toQString(key.section);
            if (!n.contains(name))
                n << name;
        }
        return n;
    }();
    return names;
}

// Tab (0x09) falls between the two ranges and is kept. Line feed and carriage return count as
// control characters, so a surviving text is always a single line.
bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x08 || (u >= 0x0a && u <= 0x1f) || u == 0x7f;
}

// Accepts tab and every Unicode space separator, such as the no-break space, but no line break.
bool isWhiteSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Widens the set by line feed through carriage return, next line (0x85) and the line and paragraph
// separators. Hotkey pieces are trimmed with this one, keys and values of a line with the narrower
// one.
bool isWhiteSpaceOrLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return isWhiteSpace(c) || (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Returns a view into the same characters, so the text behind `s` must outlive the result. A text
// made up wholly of the set gives an empty view.
template <typename Pred> QStringView trimmed(QStringView s, Pred inSet)
{
    while (!s.isEmpty() && inSet(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && inSet(s.back()))
        s.chop(1);
    return s;
}

// The content of a line for the key and header tests: without its carriage return before the line feed
// and, on the first line, without a byte-order mark.
QStringView lineCore(QStringView line, bool firstLine)
{
    // Only the first line can carry the mark; elsewhere the character stays part of the key, which
    // then matches no managed name.
    if (firstLine && line.startsWith(QChar(0xfeff)))
        line = line.mid(1);
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

// The key a quoted TOML key names: escapes of a basic string decoded, a literal one as it stands.
std::optional<QString> quotedKey(QStringView t, qsizetype *after)
{
    const QChar quote = t.front();
    QString name;
    for (qsizetype i = 1; i < t.size(); ++i) {
        const QChar c = t[i];
        // The closing quote ends the key, and `after` is set only here. An escaped quote does not
        // get this far, because the escape branch steps over it.
        if (c == quote) {
            *after = i + 1;
            return name;
        }
        // Escapes count in double quotes only; between single quotes a backslash is an ordinary
        // character. An escape that is not recognised gives no key at all.
        if (quote == u'"' && c == u'\\' && i + 1 < t.size()) {
            const QChar e = t[++i];
            if (e == u'u' || e == u'U') {
                const int digits = e == u'u' ? 4 : 8;
                bool ok = false;
                const uint code = t.mid(i + 1, digits).toString().toUInt(&ok, 16);
                if (!ok)
                    return std::nullopt;
                name += code <= 0x10FFFF ? QStringView(QChar::fromUcs4(char32_t(code))).toString()
                                         : QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                i += digits;
            } else {
                // The two strings run in parallel: the letter at index k of `from` stands for the
                // character at index k of `to`, so "t" at 1 gives a tab. Their order must stay in
                // step.
                static const QString from = QStringLiteral("btnfr\"\\");
                static const QString to = QStringLiteral("\b\t\n\f\r\"\\");
                const qsizetype k = from.indexOf(e);
                if (k < 0)
                    return std::nullopt;
                name += to[k];
            }
            continue;
        }
        name += c;
    }
    return std::nullopt;
}

// The key of a line and where its value starts, read loosely: the first "=", or a quoted key before it.
std::optional<QString> lineKey(QStringView line, bool firstLine, QStringView *value)
{
    const QStringView t = trimmed(lineCore(line, firstLine), isWhiteSpace);
    if (t.isEmpty())
        return std::nullopt;
    // Quoted keys are read first because they may hold an "=" themselves: in `"a=b" = 1` the key
    // is a=b, where a plain search would cut at the first sign.
    if (t.front() == u'"' || t.front() == u'\'') {
        qsizetype after = 0;
        const std::optional<QString> name = quotedKey(t, &after);
        if (!name)
            return std::nullopt;
        const QStringView rest = trimmed(t.mid(after), isWhiteSpace);
        if (!rest.startsWith(u'='))
            return std::nullopt;
        *value = trimmed(rest.mid(1), isWhiteSpace);
        return name;
    }
    // `enabled = true` gives the key enabled and the value true. A commented line `# enabled =
    // true` gives the key "# enabled", which equals no managed name, so comments need no case of
    // their own. `value` is written only when a key is returned.
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    *value = trimmed(t.mid(eq + 1), isWhiteSpace);
    return trimmed(t.left(eq), isWhiteSpace).toString();
}

// The closing text of a value that may span lines ("]", "}", three quotes), or nothing for a one-line value.
QStringView closerOf(QStringView value)
{
    // Only the opening is looked at, so `[1]` gets a closer as well. Whether the value ends on its
    // own line is settled later, in the search of `unmanagedLinesKept`.
    if (value.startsWith(u'['))
        return u"]";
    if (value.startsWith(u'{'))
        return u"}";
    if (value.startsWith(u"\"\"\""))
        return u"\"\"\"";
    if (value.startsWith(u"'''"))
        return u"'''";
    return {};
}

// Forms a save may add: an empty line, the bare header of a managed section, or a managed key with
// exactly one space on each side of "=" and a value after it. `enabled=true` is therefore not an
// added line, though `lineKey` reads its key.
bool isAddedLine(QStringView line, bool firstLine)
{
    const QStringView core = lineCore(line, firstLine);
    if (core.isEmpty())
        return true;
    if (core.startsWith(u'[') && core.endsWith(u']') && managedSections().contains(core.mid(1, core.size() - 2)))
        return true;
    static const QRegularExpression writerForm(QStringLiteral("^[ \\t]*([a-z_]+) = \\S"));
    const QRegularExpressionMatch m = writerForm.match(core.toString());
    return m.hasMatch() && managedKeyNames().contains(m.captured(1));
}

// NaN equals NaN here, unlike under `==`, so a kept NaN is no difference. Zero and minus zero are
// equal too, which matters when -0.001 is rounded to "-0.00".
bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

QString fieldName(const ConfigKey &key)
{
    return toQString(key.section) + u'.' + toQString(key.key);
}

} // namespace

QString SaveOracle::survivingText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isControl(c))
            out += c;
    return out;
}

namespace {

// Whether text[pos] is a user-perceived character of its own. Asked of its neighbours alone: Qt 6.4's
// finder, given the whole text, breaks at every code unit of a text that holds Khmer anywhere (",\u0301"
// included), while a boundary around one character depends only on the characters next to it.
bool isOwnCharacter(const QString &text, qsizetype pos)
{
    // At most two code units before the character and two after it. For pos 5 in a long text the
    // window is 3 to 8, the character sits at index 2, and boundaries are asked for at 2 and 3;
    // near the start the window is shorter, hence `pos - from`.
    const qsizetype from = std::max<qsizetype>(0, pos - 2);
    const qsizetype to = std::min<qsizetype>(text.size(), pos + 3);
    const QString window = text.mid(from, to - from);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, window);
    graphemes.setPosition(pos - from);
    if (!graphemes.isAtBoundary())
        return false;
    graphemes.setPosition(pos - from + 1);
    return graphemes.isAtBoundary();
}

} // namespace

QString SaveOracle::survivingHotkeys(const QString &hotkeys)
{
    // The control characters go first, so what follows a comma is what the file will hold: a comma with a
    // combining mark after it (",\u0301") is one user-perceived character and splits nothing.
    return hotkeyItems(survivingText(hotkeys));
}

QString SaveOracle::hotkeyItems(const QString &clean)
{
    // The comma key: alone, or right after a "+".
    if (trimmed(QStringView(clean), isWhiteSpaceOrLineBreak) == u",")
        return QStringLiteral(",");
    // For `Ctrl+,,Alt+A` the comma at 5 follows a "+" and stays, while the one at 6 splits, giving
    // `Ctrl+,` and `Alt+A`. Empty pieces are dropped below, so `a,,b` becomes `a, b` and a text of
    // blanks becomes empty.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype pos = 0; pos < clean.size(); ++pos) {
        if (clean[pos] == u',' && isOwnCharacter(clean, pos) && !(pos > 0 && clean[pos - 1] == u'+')) {
            pieces << clean.mid(start, pos - start);
            start = pos + 1;
        }
    }
    pieces << clean.mid(start);
    QStringList kept;
    for (const QString &piece : pieces) {
        const QString trimmedPiece = trimmed(QStringView(piece), isWhiteSpaceOrLineBreak).toString();
        if (!trimmedPiece.isEmpty())
            kept << trimmedPiece;
    }
    return kept.join(QStringLiteral(", "));
}

// The value is printed and read back, so the result is the very double a reader gets from the
// two-decimal text: 3.14159 prints as "3.14" and returns as 3.14. Infinities, NaN and magnitudes
// from 1e15 pass unchanged, which also keeps the printed text far below the buffer's size.
double SaveOracle::survivingNumber(double number)
{
    // Two decimals while they fit a double's 17 digits; beyond, the number itself.
    if (!std::isfinite(number) || std::fabs(number) >= 1e15)
        return number;
    char buffer[400];
    const auto printed = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 2);
    double back = 0;
    std::from_chars(buffer, printed.ptr, back);
    return back;
}

ConfigDraft SaveOracle::surviving(const ConfigDraft &draft)
{
    // Starting from a copy carries over the fields whose form has no branch below, such as flags.
    // Each `std::get` needs the field's type to agree with the key's form; a row of `configKeys`
    // that mixes them throws.
    ConfigDraft out = draft;
    for (const ConfigKey &key : configKeys) {
        if (key.form == ValueForm::String)
            out.*std::get<QString ConfigDraft::*>(key.field) = survivingText(
                draft.*std::get<QString ConfigDraft::*>(key.field));
        else if (key.form == ValueForm::HotkeyList)
            out.*std::get<QString ConfigDraft::*>(key.field) = survivingHotkeys(
                draft.*std::get<QString ConfigDraft::*>(key.field));
        else if (key.form == ValueForm::Number)
            out.*std::get<double ConfigDraft::*>(key.field) = survivingNumber(
                draft.*std::get<double ConfigDraft::*>(key.field));
    }
    return out;
}

// Lists every differing field as section.key, separated by commas. `skipEnabled` goes by key name
// alone and so leaves out that key in each section that has it.
std::optional<QString> SaveOracle::difference(const ConfigDraft &a, const ConfigDraft &b, bool skipEnabled)
{
    QStringList differing;
    for (const ConfigKey &key : configKeys) {
        if (skipEnabled && key.key == u"enabled")
            continue;
        const bool same = std::visit(
            [&](auto field) {
                if constexpr (std::is_same_v<decltype(field), double ConfigDraft::*>)
                    return sameNumber(a.*field, b.*field);
                else
                    return a.*field == b.*field;
            },
            key.field);
        if (!same)
            differing << fieldName(key);
    }
    if (differing.isEmpty())
        return std::nullopt;
    return differing.join(QStringLiteral(", "));
}

// Goes by name alone: the table above the line is not known here, so a managed name in a foreign
// table, or inside a multi-line string, counts as well.
bool SaveOracle::isManagedLooking(QStringView line, bool firstLine)
{
    QStringView value;
    const std::optional<QString> key = lineKey(line, firstLine, &value);
    return key && managedKeyNames().contains(*key);
}

// Takes the same loose reading of a line as `isManagedLooking`, so quoted and unquoted spellings
// of a key are counted together.
int SaveOracle::linesNaming(const QString &text, QStringView key)
{
    int count = 0;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView value;
        const std::optional<QString> name = lineKey(lines[i], i == 0, &value);
        count += name && *name == key;
    }
    return count;
}

SaveOracle::KeyCount SaveOracle::managedKeyCount(const QString &text)
{
    QHash<QString, int> counts;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView value;
        const std::optional<QString> key = lineKey(lines[i], i == 0, &value);
        if (key && managedKeyNames().contains(*key))
            ++counts[*key];
    }
    // Exactly two lines for enabled are a case of their own; three of them, or two of any other
    // managed key, are Repeated. Repeated returns at once and so wins over EnabledTwice whatever
    // order the hash is walked in.
    KeyCount result = KeyCount::AtMostOnce;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.key() == u"enabled" && it.value() == 2)
            result = KeyCount::EnabledTwice;
        else if (it.value() > 1)
            return KeyCount::Repeated;
    }
    return result;
}

std::optional<QString> SaveOracle::unmanagedLinesKept(const QString &before, const QString &after)
{
    const QList<QStringView> b = QStringView(before).split(u'\n');
    const QList<QStringView> a = QStringView(after).split(u'\n');
    const qsizetype n = b.size();
    const qsizetype m = a.size();
    // Per old line: whether it looks managed, the closer its value waits for, whether it holds each closer.
    static const std::array<QStringView, 4> closers{u"]", u"}", u"\"\"\"", u"'''"};
    std::vector<char> managed(n), opens(n), added(m);
    std::vector<std::array<bool, 4>> holds(n);
    // `opens` holds 0 for no closer, else its index plus one, the same coding as `run` in the
    // search: a managed line whose value starts with "[" gets 1. Unmanaged lines keep 0, since
    // their values may not be dropped.
    for (qsizetype i = 0; i < n; ++i) {
        QStringView value;
        const std::optional<QString> key = lineKey(b[i], i == 0, &value);
        managed[i] = key && managedKeyNames().contains(*key);
        const QStringView closer = managed[i] ? closerOf(value) : QStringView();
        for (size_t k = 0; k < closers.size(); ++k) {
            holds[i][k] = b[i].contains(closers[k]);
            if (!closer.isEmpty() && closer == closers[k])
                opens[i] = char(k + 1);
        }
    }
    for (qsizetype j = 0; j < m; ++j)
        added[j] = isAddedLine(a[j], j == 0);

    // A search over (old line, new line, dropped value): equal lines pair up; a managed old line may go, and
    // after one whose value may span lines, the lines after it, up to one that holds the value's closer; a
    // new line in a form a save adds may appear. The old text is kept when both ends are reached together.
    // run: 0 outside a dropped value, else 1 + the closer's index; closed: the last dropped line holds it.
    struct State {
        qsizetype i, j;
        int run;
        bool closed;
    };
    // Different paths often meet in the same state, so each state is expanded once. Without this
    // set, runs of blank or repeated lines would make the search grow exponentially.
    std::unordered_set<quint64> seen;
    std::vector<State> stack{{0, 0, 0, true}};
    qsizetype furthest = 0;
    qsizetype furthestNew = 0;
    constexpr size_t limit = 4'000'000;
    auto dropped = [&](qsizetype i, int run) { return run > 0 && holds[size_t(i)][size_t(run - 1)]; };
    // Take old lines `enabled = [`, `1]`, `x = 2` and new lines `enabled = true`, `x = 2`.
    // Dropping the first gives run 1, not closed; dropping the second, which holds "]", closes it.
    // The new first line is then passed as added, the last lines pair, and both ends are reached.
    while (!stack.empty()) {
        const State s = stack.back();
        stack.pop_back();
        // Packs the state into one number: j runs from 0 to m, hence the factor m + 1, run from 0
        // to 4, hence 5, and closed takes the last bit. Another closer would need a larger factor
        // than 5, or states would collide.
        const quint64 id = ((quint64(s.i) * quint64(m + 1) + quint64(s.j)) * 5 + quint64(s.run)) * 2 + (s.closed ? 1 : 0);
        if (!seen.insert(id).second)
            continue;
        // Beyond the limit the search gives up without a verdict, and the caller sees the same
        // result as for a kept text.
        if (seen.size() > limit)
            return std::nullopt;
        // Remembers the deepest point reached, by old line first and new line second, which the
        // failure message points at.
        if (s.i > furthest || (s.i == furthest && s.j > furthestNew)) {
            furthest = s.i;
            furthestNew = s.j;
        }
        if (s.i == n && s.j == m && s.closed)
            return std::nullopt;
        // Pushed last is tried first: pairing equal lines.
        if (s.j < m && added[s.j])
            stack.push_back({s.i, s.j + 1, s.run, s.closed});
        // The run may go on past a line that holds the closer, because that closer may belong to a
        // nested array or a string. Each dropped line sets `closed` afresh, so only the last one
        // decides.
        if (s.i < n && s.run > 0)
            stack.push_back({s.i + 1, s.j, s.run, dropped(s.i, s.run)});
        // A managed line goes alone (also one whose value never closes), or with the lines of its value.
        if (s.i < n && managed[s.i] && s.closed) {
            stack.push_back({s.i + 1, s.j, 0, true});
            if (const int run = opens[s.i])
                stack.push_back({s.i + 1, s.j, run, dropped(s.i, run)});
        }
        // The old last line may gain the ending of a block added after it: "\r" + CRLF reads "\r\r".
        const bool same = s.i < n && s.j < m
            && (b[s.i] == a[s.j]
                || (s.i == n - 1 && s.j < m - 1 && a[s.j].size() == b[s.i].size() + 1 && a[s.j].startsWith(b[s.i])
                    && a[s.j].endsWith(u'\r')));
        // Pairing ends a dropped value, so it must wait until the last dropped line held the
        // closer. Otherwise any unmanaged lines after an opening bracket could vanish unnoticed.
        if (same && s.closed)
            stack.push_back({s.i + 1, s.j + 1, 0, true});
    }
    // Must come before the other message, which reads `b[furthest]` and would run past the end
    // once all old lines are used up.
    if (furthest >= n)
        return QStringLiteral("no reading keeps every unmanaged line: past the old text's end, new line %1 (\"%2\") "
                              "is no line a save adds, or old lines were dropped as a value that never closed")
            .arg(furthestNew + 1)
            .arg(furthestNew < m ? a[furthestNew].left(120).toString() : QString());
    return QStringLiteral("old line %1 is lost, changed or out of order: \"%2\"")
        .arg(furthest + 1)
        .arg(b[furthest].left(120).toString());
}

QStringList SaveOracle::managedTables()
{
    return managedSections();
}

// Finds the first managed section whose name the document uses for something other than a table,
// such as a plain value at top level. An empty result means that none is taken.
QString SaveOracle::blockedTable(const TomlOracle::Value &root)
{
    for (const QString &section : managedSections()) {
        const auto &top = root.as_table();
        const auto it = top.find(section.toStdString());
        if (it != top.end() && !it->second.is_table())
            return section;
    }
    return QString();
}

namespace {

// One part is matched against the section names, two parts against a section and key of the same
// row. A managed key name under another section therefore does not count, unlike in the line
// checks.
bool isManagedPath(const QStringList &path)
{
    if (path.size() == 1)
        return managedSections().contains(path[0]);
    if (path.size() != 2)
        return false;
    for (const ConfigKey &key : configKeys)
        if (path[0] == toQString(key.section) && path[1] == toQString(key.key))
            return true;
    return false;
}

bool isAddedStatement(const TomlOracle::Statement &s)
{
    using Kind = TomlOracle::Statement::Kind;
    switch (s.kind) {
    case Kind::Blank:
        return s.text.isEmpty();
    case Kind::Table:
        return s.table.size() == 1 && managedSections().contains(s.table[0]);
    case Kind::KeyValue:
        // Table and key are joined first, so `b` under `[a]` and a dotted `a.b` at top level are
        // the same path. The size test shuts out a one-part path, which `isManagedPath` would
        // accept as a section name.
        return (s.table + s.key).size() == 2 && isManagedPath(s.table + s.key);
    default:
        return false;
    }
}

QString describe(const TomlOracle::Statement &s)
{
    // The last two texts go into one `arg` call so that a "%3" inside the quoted line is not taken
    // for a placeholder.
    return QStringLiteral("line %1 (\"%2\", table \"%3\")").arg(s.line).arg(s.text.left(120), s.table.join(u'.'));
}

} // namespace

std::optional<QString> SaveOracle::statementsKept(const QString &before, const QString &after, QString *unjudged)
{
    const auto old = TomlOracle::statements(before);
    const auto now = old ? TomlOracle::statements(after) : std::nullopt;
    // `unjudged` must point to a string, and is written only here. The return value is then empty
    // as on a pass, so a caller has to look at `unjudged` to tell the two apart.
    if (!old || !now) {
        *unjudged = QStringLiteral("the oracle's scanner cannot follow the %1 text").arg(old ? u"new" : u"old");
        return std::nullopt;
    }
    // Walks both lists once, in order. New statements before the match must be ones a save adds,
    // and each match is used up, so two equal old statements need two new ones. A managed key may
    // change its text but, unlike in `unmanagedLinesKept`, may not disappear.
    qsizetype j = 0;
    for (const TomlOracle::Statement &s : *old) {
        const bool touched = s.kind == TomlOracle::Statement::Kind::KeyValue && isManagedPath(s.table + s.key);
        for (;; ++j) {
            if (j == now->size())
                return u"old " + describe(s) + u" is lost, changed or out of order";
            const TomlOracle::Statement &t = (*now)[j];
            if (t.kind == s.kind && t.table == s.table && t.key == s.key && (touched || t.text == s.text))
                break;
            if (!isAddedStatement(t))
                return u"new " + describe(t) + u" is no line a save adds, where old " + describe(s) + u" stood";
        }
        ++j;
    }
    for (; j < now->size(); ++j)
        if (!isAddedStatement((*now)[j]))
            return u"new " + describe((*now)[j]) + u" at the end is no line a save adds";
    return std::nullopt;
}

std::optional<QString> SaveOracle::fieldFault(const TomlOracle::Value *value, const ConfigKey &key,
                                              const ConfigDraft &expected)
{
    const QString name = fieldName(key);
    if (!value)
        return name + u" is missing";
    bool same = false;
    switch (key.form) {
    case ValueForm::String:
        same = value->is_string()
            && FuzzCase::decoded(QByteArray::fromStdString(TomlOracle::text(*value)))
                == expected.*std::get<QString ConfigDraft::*>(key.field);
        break;
    // Every item must be a string, and empty ones are passed over. The comparison is on the joined
    // text, as the draft holds its hotkeys, so an empty array matches an empty field.
    case ValueForm::HotkeyList:
        if (value->is_array()) {
            QStringList pieces;
            same = true;
            for (const TomlOracle::Value &item : value->as_array()) {
                same = same && item.is_string();
                if (item.is_string() && !TomlOracle::text(item).empty())
                    pieces << FuzzCase::decoded(QByteArray::fromStdString(TomlOracle::text(item)));
            }
            same = same && pieces.join(QStringLiteral(", ")) == expected.*std::get<QString ConfigDraft::*>(key.field);
        }
        break;
    case ValueForm::Flag:
        same = value->is_boolean() && value->as_boolean() == expected.*std::get<bool ConfigDraft::*>(key.field);
        break;
    // The type counts too: an integer 2 is a fault even where 2.0 is expected.
    case ValueForm::Number:
        same = value->is_floating()
            && sameNumber(value->as_floating(), expected.*std::get<double ConfigDraft::*>(key.field));
        break;
    }
    if (same)
        return std::nullopt;
    return name + u" reads " + QString::fromStdString(toml::format(*value)).left(200);
}

// For a key the user did not edit: the value must be the same as before or differ only by the
// rewriting its form allows. Strings and flags allow none, a hotkey string may become an array,
// and a number may be rounded to two decimals and become a float.
bool SaveOracle::keptUntouched(const TomlOracle::Value &was, const TomlOracle::Value *now, const ConfigKey &key)
{
    if (!now)
        return false;
    if (TomlOracle::same(was, *now))
        return true;
    const auto strings = [](const TomlOracle::Value &array) -> std::optional<QStringList> {
        QStringList items;
        for (const TomlOracle::Value &item : array.as_array()) {
            if (!item.is_string())
                return std::nullopt;
            items << FuzzCase::decoded(QByteArray::fromStdString(TomlOracle::text(item)));
        }
        return items;
    };
    switch (key.form) {
    case ValueForm::String:
        return false;
    case ValueForm::HotkeyList: {
        if (!now->is_array())
            return false;
        const std::optional<QStringList> actual = strings(*now);
        if (!actual)
            return false;
        std::optional<QStringList> expected;
        if (was.is_string()) {
            // Unedited, its hotkeys keep their control characters, as an unedited array's items do.
            const QString text = FuzzCase::decoded(QByteArray::fromStdString(TomlOracle::text(was)));
            const QString list = hotkeyItems(text);
            // An empty list needs its own case, since splitting an empty text gives one empty item
            // rather than none. A string `a,b` becomes `a, b` and is then expected as the two
            // items a and b.
            expected = list.isEmpty() ? QStringList() : list.split(QStringLiteral(", "));
        } else if (was.is_array()) {
            expected = strings(was);
        }
        // Where hotkeys themselves hold ", ", the joined text is all that can be compared.
        return expected && (*actual == *expected || actual->join(u", ") == expected->join(u", "));
    }
    case ValueForm::Flag:
        return false;
    case ValueForm::Number:
        // An integer 2 may come back as 2.0, and 3.14159 as 3.14; a value of another type has no
        // numeric form to compare.
        if (!was.is_integer() && !was.is_floating())
            return false;
        return now->is_floating()
            && sameNumber(now->as_floating(),
                          survivingNumber(was.is_integer() ? double(was.as_integer()) : was.as_floating()));
    }
    return false;
}

std::optional<QString> SaveOracle::othersKept(TomlOracle::Value before, TomlOracle::Value after,
                                              const QList<const ConfigKey *> &rows)
{
    // Both documents are copies, so the keys in `rows` can be erased from each before the rest is
    // compared. A section that is missing or no table is left alone.
    for (const ConfigKey *key : rows) {
        const std::string section = toQString(key->section).toStdString();
        const std::string name = toQString(key->key).toStdString();
        for (TomlOracle::Value *root : {&before, &after}) {
            auto &top = root->as_table();
            const auto it = top.find(section);
            if (it != top.end() && it->second.is_table())
                it->second.as_table().erase(name);
        }
    }
    // A managed table that is empty after the erasing and was not there before was made just to
    // hold those keys, so it is no difference. One that existed before stays and is compared.
    for (const QString &section : managedSections()) {
        const std::string s = section.toStdString();
        auto &top = after.as_table();
        const auto it = top.find(s);
        if (it != top.end() && it->second.is_table() && it->second.as_table().empty() && !before.as_table().count(s))
            top.erase(it);
    }
    if (auto path = TomlOracle::difference(before, after))
        return u"the key " + *path + u" reads otherwise";
    return std::nullopt;
}

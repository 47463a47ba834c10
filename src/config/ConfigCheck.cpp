// The save check: toml++'s reading of the old and new text, compared table by table and line by line.
#include "config/ConfigCheck.h"

#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"
#include "config/Hotkeys.h"
#include "config/Utf8.h"

#include <QStringList>

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Parsed {
    std::optional<toml::table> table;
    QString error;
    quint32 line = 0;
};

// toml++ may be built with or without exceptions; either way nothing escapes this file.
Parsed parsed(const QByteArray &utf8)
{
    const std::string_view document(utf8.constData(), std::size_t(utf8.size()));
#if TOML_EXCEPTIONS
    try {
        return {toml::parse(document), {}, 0};
    } catch (const toml::parse_error &e) {
        return {std::nullopt, QString::fromUtf8(e.description().data(), qsizetype(e.description().size())),
                e.source().begin.line};
    } catch (...) {
        return {std::nullopt, {}, 0};
    }
#else
    toml::parse_result result = toml::parse(document);
    if (result)
        return {std::move(result).table(), {}, 0};
    const auto description = result.error().description();
    return {std::nullopt, QString::fromUtf8(description.data(), qsizetype(description.size())),
            result.error().source().begin.line};
#endif
}

// A text toml++ refuses only for a limit of its own (a number it cannot hold) is read with each such number
// replaced by a placeholder of the same type, the same for the same spelling, so two texts compare alike.
// Nesting deeper than toml++ goes is reported as such: `limit` holds its line.
struct Checked {
    std::optional<toml::table> table;
    QString error;
    quint32 line = 0;
    bool limit = false;
};

bool holdsAlone(const QString &number)
{
    return parsed((u"v = " + number).toUtf8()).table.has_value();
}

QString placeholder(QStringView number)
{
    const bool integer = number.startsWith(u"0x")
        || (!number.contains(u'.') && !number.contains(u'e') && !number.contains(u'E'));
    const QString digits = QString::number(qHash(number, 0) % 1000000000000000ull).rightJustified(15, u'0');
    return integer ? QString(u'1' + digits) : QString(u"1." + digits + u"e-300");
}

// A parse of the text's UTF-8; the text itself, decoded when not given, only where toml++ refuses it.
Checked checked(const QByteArray &utf8, const QString *given)
{
    Parsed first = parsed(utf8);
    if (first.table)
        return {std::move(first.table), {}, 0, false};
    Checked result{std::nullopt, first.error, first.line, false};
    const QString text = given ? *given : utf8Decoded(utf8).value_or(QString());
    const auto spans = ConfigText::numberSpans(text);
    if (!spans)
        return result;
    QString replaced;
    qsizetype position = 0;
    for (const auto &[from, to] : *spans) {
        const QStringView number = QStringView(text).sliced(from, to - from);
        if (holdsAlone(number.toString()))
            continue;
        replaced += QStringView(text).sliced(position, from - position);
        replaced += placeholder(number);
        position = to;
    }
    replaced += QStringView(text).sliced(position);
    Parsed second = parsed(utf8Exact(replaced));
    if (second.table)
        return {std::move(second.table), {}, 0, false};
    result = {std::nullopt, second.error, second.line, second.error.contains(QLatin1String("TOML_MAX_NESTED_VALUES"))};
    return result;
}

Checked checked(const QString &text)
{
    return checked(utf8Exact(text), &text);
}

std::string utf8(std::u16string_view name)
{
    return toQString(name).toStdString();
}

QString keyName(std::string_view key)
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
    if (ConfigText::isBareKey(name))
        return name;
    QString quoted = name;
    quoted.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + quoted + u'"';
}

// Where a value stands, spelled only when a difference is reported.
struct Path {
    const Path *parent = nullptr;
    std::string_view key;
    qsizetype index = -1; // an array's item, when not a key
    QString text() const
    {
        const QString up = parent ? parent->text() : QString();
        if (index >= 0)
            return up + u'[' + QString::number(index) + u']';
        return up.isEmpty() ? keyName(key) : up + u'.' + keyName(key);
    }
};

QString managedName(const ConfigKey &row)
{
    return toQString(row.section) + u'.' + toQString(row.key);
}

// The key table's names are ASCII, so they compare with UTF-8 unit by unit.
bool sameName(std::u16string_view name, std::string_view utf8)
{
    return name.size() == utf8.size()
        && std::equal(name.begin(), name.end(), utf8.begin(), [](char16_t a, char b) { return a == char16_t(b); });
}

bool isManagedSection(std::string_view name)
{
    return std::any_of(configKeys.begin(), configKeys.end(),
                       [&](const ConfigKey &row) { return sameName(row.section, name); });
}

bool isManagedKey(std::string_view section, std::string_view key)
{
    return std::any_of(configKeys.begin(), configKeys.end(),
                       [&](const ConfigKey &row) { return sameName(row.section, section) && sameName(row.key, key); });
}

bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Value equality as the dictation tool sees it: types and values, not spelling; NaN equals NaN.
bool sameValue(const toml::node &a, const toml::node &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case toml::node_type::string:
        return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
        return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point:
        return sameNumber(a.as_floating_point()->get(), b.as_floating_point()->get());
    case toml::node_type::boolean:
        return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
        return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
        return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
        return a.as_date_time()->get() == b.as_date_time()->get();
    default:
        return false;
    }
}

enum class Change { Lost, Changed, Added };

struct Difference {
    QString path;
    Change change;
    quint32 line;
};

std::optional<Difference> difference(const toml::node &a, const toml::node &b, const Path *path);

// Compares two tables, either of which may be absent (an absent table equals an empty one);
// at the root, the managed keys of the managed sections are left out.
std::optional<Difference> tableDifference(const toml::table *a, const toml::table *b, const Path *path, bool root,
                                          std::string_view section = {})
{
    const auto skipped = [&](std::string_view key) { return !section.empty() && isManagedKey(section, key); };
    if (a) {
        for (auto &&[key, value] : *a) {
            if (skipped(key.str()))
                continue;
            const toml::node *other = b ? b->get(key.str()) : nullptr;
            const Path childPath{path, key.str()};
            if (root && isManagedSection(key.str()) && value.is_table() && (!other || other->is_table())) {
                if (auto d = tableDifference(value.as_table(), other ? other->as_table() : nullptr, &childPath, false,
                                             key.str()))
                    return d;
                continue;
            }
            if (!other)
                return Difference{childPath.text(), Change::Lost, key.source().begin.line};
            if (auto d = difference(value, *other, &childPath))
                return d;
        }
    }
    if (b) {
        for (auto &&[key, value] : *b) {
            if (skipped(key.str()) || (a && a->contains(key.str())))
                continue;
            const Path childPath{path, key.str()};
            if (root && isManagedSection(key.str()) && value.is_table()) {
                if (auto d = tableDifference(nullptr, value.as_table(), &childPath, false, key.str()))
                    return d;
                continue;
            }
            return Difference{childPath.text(), Change::Added, key.source().begin.line};
        }
    }
    return std::nullopt;
}

std::optional<Difference> difference(const toml::node &a, const toml::node &b, const Path *path)
{
    const auto here = [&] { return path ? path->text() : QString(); };
    if (a.is_table() && b.is_table())
        return tableDifference(a.as_table(), b.as_table(), path, false);
    if (a.is_array() && b.is_array()) {
        const toml::array &x = *a.as_array();
        const toml::array &y = *b.as_array();
        if (x.size() != y.size())
            return Difference{here(), Change::Changed, a.source().begin.line};
        for (std::size_t i = 0; i < x.size(); ++i) {
            const Path item{path, {}, qsizetype(i)};
            if (auto d = difference(x[i], y[i], &item))
                return d;
        }
        return std::nullopt;
    }
    if (!sameValue(a, b))
        return Difference{here(), Change::Changed, a.source().begin.line};
    return std::nullopt;
}

// What toml++ reads for the value the writer encodes for the row, alone.
std::optional<toml::table> encodedAlone(const ConfigKey &row, const ConfigDraft &draft)
{
    return parsed((u"v = " + ConfigWriter::encodedValue(row, draft)).toUtf8()).table;
}

const toml::key *keyOf(const toml::table &table, std::string_view name)
{
    for (auto &&[key, value] : table) {
        if (key.str() == name)
            return &key;
    }
    return nullptr;
}

// The first managed table or key that the old text holds in a form no value of its field can be written into.
std::optional<QString> uneditableForm(const toml::table &root)
{
    for (const ConfigKey &row : configKeys) {
        const std::string section = utf8(row.section);
        const toml::key *sectionKey = keyOf(root, section);
        if (!sectionKey)
            continue;
        const toml::node &sectionNode = *root.get(section);
        const QString sectionName = toQString(row.section);
        const quint32 sectionLine = sectionKey->source().begin.line;
        if (sectionNode.is_array_of_tables())
            return ConfigCheck::tr("%1 is an array of tables on line %2, which this program cannot edit; the file "
                                   "was left unchanged.")
                .arg(sectionName)
                .arg(sectionLine);
        if (!sectionNode.is_table())
            return ConfigCheck::tr("%1 on line %2 is not a table, so this program cannot write its settings; the "
                                   "file was left unchanged.")
                .arg(sectionName)
                .arg(sectionLine);
        const toml::table &table = *sectionNode.as_table();
        const toml::key *key = keyOf(table, utf8(row.key));
        if (!key)
            continue;
        const toml::node &value = *table.get(utf8(row.key));
        if (value.is_table() && !value.as_table()->is_inline())
            return ConfigCheck::tr("%1 is defined as a table on line %2, which this program cannot edit; the file "
                                   "was left unchanged.")
                .arg(managedName(row))
                .arg(key->source().begin.line);
    }
    return std::nullopt;
}

QString differenceSentence(const Difference &d)
{
    switch (d.change) {
    case Change::Lost:
        return ConfigCheck::tr("%1 on line %2 would be lost; the file was left unchanged.").arg(d.path).arg(d.line);
    case Change::Changed:
        return ConfigCheck::tr("%1 on line %2 would not keep its value; the file was left unchanged.").arg(d.path).arg(d.line);
    case Change::Added:
        return ConfigCheck::tr("%1 would be added on line %2 of the new text; the file was left unchanged.")
            .arg(d.path)
            .arg(d.line);
    }
    return {};
}

} // namespace

// What the check needs of a text it may later replace: whether toml++ reads it, and the managed values
// themselves (by row), so that a save that rewrites values in place parses it no more.
struct ConfigCheck::Baseline {
    bool toml = false;
    bool limit = false;
    quint32 line = 0;
    // toml++'s reason for a text that is not TOML.
    QString error;
    toml::table managed;
};

namespace {

ConfigCheck::Baseline baselineOf(const Checked &read)
{
    ConfigCheck::Baseline b;
    b.limit = read.limit;
    b.line = read.line;
    if (!read.table) {
        b.error = read.error;
        return b;
    }
    b.toml = true;
    for (const ConfigKey &row : configKeys) {
        const toml::table *section = (*read.table)[utf8(row.section)].as_table();
        if (const toml::node *value = section ? section->get(utf8(row.key)) : nullptr)
            b.managed.insert(std::to_string(&row - configKeys.data()), *value);
    }
    return b;
}

// A hotkey string and an array of the same hotkeys, as the writer turns an unedited one into the other.
bool sameHotkeys(const toml::node &string, const toml::node &array)
{
    const toml::value<std::string> *text = string.as_string();
    const toml::array *items = array.as_array();
    if (!text || !items)
        return false;
    const QString decoded = QString::fromStdString(text->get());
    const QList<QStringView> pieces = Hotkeys::pieces(decoded);
    if (qsizetype(items->size()) != pieces.size())
        return false;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const toml::value<std::string> *item = (*items)[std::size_t(i)].as_string();
        if (!item || pieces[i].toUtf8() != QByteArrayView(item->get().data(), qsizetype(item->get().size())))
            return false;
    }
    return true;
}

// The managed value of a row in a whole text's tree.
auto inTable(const toml::table &root)
{
    return [&root](const ConfigKey &row) -> const toml::node * {
        const toml::table *section = root[utf8(row.section)].as_table();
        return section ? section->get(utf8(row.key)) : nullptr;
    };
}

// Each managed key of the new text reads as the writer encodes the draft's value, or, when the user did not
// change that value, as it read before; a hotkey string as the array of its hotkeys.
template <typename Lookup>
std::optional<QString> managedFault(const toml::table &before, Lookup valueOf, const ConfigDraft &draft,
                                    const ConfigDraft &old)
{
    for (const ConfigKey &row : configKeys) {
        const std::string index = std::to_string(&row - configKeys.data());
        const toml::node *value = valueOf(row);
        if (!value)
            return ConfigCheck::tr("%1 would be missing from the new text; the file was left unchanged.")
                .arg(managedName(row));
        const auto encoded = encodedAlone(row, draft);
        if (encoded && !difference(*encoded->get("v"), *value, nullptr))
            continue;
        const toml::node *oldValue = before.get(index);
        if (oldValue && sameField(old, draft, row)
            && (!difference(*oldValue, *value, nullptr)
                || (row.form == ValueForm::HotkeyList && sameHotkeys(*oldValue, *value))))
            continue;
        return ConfigCheck::tr("%1 on line %2 of the new text would not read back as the value written; the "
                               "file was left unchanged.")
            .arg(managedName(row))
            .arg(value->source().begin.line);
    }
    return std::nullopt;
}

// The rows' values in a new text that differs from a TOML text only inside some of its key-value statements,
// learnt from those statements alone: every other line stays as it was, and a statement ends with its last
// line, so the new text reads as the old one with each rewritten statement read in its place. Nothing when
// the spans do more than that (a line added, a header, a value of a key the program does not manage), or
// when either form of a statement is no TOML alone: then only a parse of the whole new text can tell.
class RewrittenStatements {
public:
    bool read(const ConfigText &before, const std::vector<ConfigWriter::Span> &spans)
    {
        const auto &lines = before.lines();
        qsizetype shift = 0;
        qsizetype done = 0;
        for (std::size_t k = 0; k < spans.size();) {
            const qsizetype from = spans[k].oldFrom;
            auto it = std::upper_bound(
                lines.begin(), lines.end(), from,
                [](qsizetype position, const ConfigText::Line &line) { return position < line.start; });
            if (it == lines.begin())
                return false;
            const std::size_t at = std::size_t(it - lines.begin()) - 1;
            std::size_t index = at;
            while (index > 0 && lines[index].kind == ConfigText::Kind::Inner)
                --index;
            const ConfigText::Line &line = lines[index];
            if (line.kind != ConfigText::Kind::Key || std::size_t(line.last) < at || line.start < done)
                return false;
            const qsizetype end = lines[line.last].end;
            // Every span inside this statement; an insertion at either of its ends would add a line.
            qsizetype delta = 0;
            const std::size_t first = k;
            for (; k < spans.size() && spans[k].oldFrom <= end; ++k) {
                const ConfigWriter::Span &w = spans[k];
                const bool inside = w.oldFrom == w.oldTo ? w.oldFrom > line.start : w.oldFrom >= line.start;
                if (!inside || w.oldTo > end)
                    return false;
                delta += (w.newTo - w.newFrom) - (w.oldTo - w.oldFrom);
            }
            if (k == first)
                return false;
            const auto context = tableOf(before, index);
            if (!context)
                return false;
            const qsizetype next = lines[line.last].next;
            done = next;
            Statement statement;
            statement.context = *context;
            const Parsed old = parsed(utf8Exact(QStringView(before.text()).sliced(line.start, next - line.start)));
            statement.newFrom = line.start + shift;
            statement.newTo = next + shift + delta;
            shift += delta;
            if (!old.table)
                return false;
            statement.old = std::move(*old.table);
            m_statements.push_back(std::move(statement));
        }
        return true;
    }

    // The rows the new text's statements give another value, once they are known to read alone.
    bool compare(const QString &newText)
    {
        for (Statement &statement : m_statements) {
            Parsed now = parsed(
                utf8Exact(QStringView(newText).sliced(statement.newFrom, statement.newTo - statement.newFrom)));
            if (!now.table)
                return false;
            statement.now = std::move(*now.table);
            std::vector<std::string> path = statement.context;
            if (!sameBut(statement.old, *statement.now, path))
                return false;
        }
        return true;
    }

    const toml::node *changed(const ConfigKey &row) const { return m_changed[std::size_t(&row - configKeys.data())]; }
    bool isChanged(const ConfigKey &row) const { return m_changedRow[std::size_t(&row - configKeys.data())]; }

private:
    struct Statement {
        std::vector<std::string> context;
        qsizetype newFrom = 0;
        qsizetype newTo = 0;
        toml::table old;
        std::optional<toml::table> now;
    };

    // The table a line stands in, as parts; nothing within an array of tables, where rows never stand.
    static std::optional<std::vector<std::string>> tableOf(const ConfigText &text, std::size_t index)
    {
        const auto &lines = text.lines();
        while (index-- > 0) {
            const ConfigText::Line &line = lines[index];
            if (line.kind == ConfigText::Kind::ArrayHeader)
                return std::nullopt;
            if (line.kind != ConfigText::Kind::Header)
                continue;
            std::vector<std::string> parts;
            if (line.toml.dotted) {
                for (const QString &part : text.keyParts(line))
                    parts.push_back(part.toStdString());
            } else {
                parts.push_back(text.name(line).toString().toStdString());
            }
            return parts;
        }
        return std::vector<std::string>();
    }

    const ConfigKey *rowAt(const std::vector<std::string> &path) const
    {
        if (path.size() != 2)
            return nullptr;
        for (const ConfigKey &row : configKeys) {
            if (sameName(row.section, path[0]) && sameName(row.key, path[1]))
                return &row;
        }
        return nullptr;
    }

    static bool openTable(const toml::node &node) { return node.is_table() && !node.as_table()->is_inline(); }

    // A row's value may change, or be added to an inline table, which nothing else can extend; any other
    // difference is for the whole parse to judge.
    bool sameBut(const toml::table &a, const toml::table &b, std::vector<std::string> &path)
    {
        for (auto &&[key, value] : a) {
            const toml::node *other = b.get(key.str());
            if (!other)
                return false;
            path.emplace_back(key.str());
            const bool same = sameNodeBut(value, *other, path);
            path.pop_back();
            if (!same)
                return false;
        }
        for (auto &&[key, value] : b) {
            if (a.contains(key.str()))
                continue;
            path.emplace_back(key.str());
            const ConfigKey *row = rowAt(path);
            path.pop_back();
            if (!b.is_inline() || !row || openTable(value))
                return false;
            note(*row, &value);
        }
        return true;
    }

    bool sameNodeBut(const toml::node &a, const toml::node &b, std::vector<std::string> &path)
    {
        if (const ConfigKey *row = rowAt(path)) {
            if (openTable(a) || openTable(b))
                return false;
            if (difference(a, b, nullptr))
                note(*row, &b);
            return true;
        }
        if (a.is_table() && b.is_table() && a.as_table()->is_inline() == b.as_table()->is_inline())
            return sameBut(*a.as_table(), *b.as_table(), path);
        return !difference(a, b, nullptr);
    }

    void note(const ConfigKey &row, const toml::node *value)
    {
        const std::size_t index = std::size_t(&row - configKeys.data());
        m_changed[index] = value;
        m_changedRow[index] = true;
    }

    std::vector<Statement> m_statements;
    std::array<const toml::node *, configKeys.size()> m_changed{};
    std::array<bool, configKeys.size()> m_changedRow{};
};

// The program's own reader must give back from the new text the draft, or what it gives from the draft's
// values written alone: else a later load shows another value than the one saved, as when a key stands twice.
std::optional<QString> readerFault(const ConfigText &after, const ConfigDraft &draft)
{
    const ConfigDraft back = ConfigReader::read(after);
    const ConfigDraft written = ConfigReader::parse(ConfigWriter::savedText(draft, QString()));
    for (const ConfigKey &row : configKeys) {
        if (!sameField(back, written, row) && !sameField(back, draft, row))
            return ConfigCheck::tr("%1 would read back as another value than the one saved; the file was left "
                                   "unchanged.")
                .arg(managedName(row));
    }
    return std::nullopt;
}

// The table that the lines after a text's header stand in, as a walk over the text passes them.
struct TableContext {
    QStringView table;
    bool inArray = false;
    void pass(const ConfigText &text, const ConfigText::Line &line)
    {
        if (line.kind == ConfigText::Kind::Header || line.kind == ConfigText::Kind::ArrayHeader) {
            table = text.name(line);
            inArray = line.kind == ConfigText::Kind::ArrayHeader;
        }
    }
};

// Whether two lines are the same to the reader and the writer: their kind, and for a key line its table and
// key; a blank or a comment stands in no table that matters.
bool sameRole(const ConfigText &a, const ConfigText::Line &x, const TableContext &inA, const ConfigText &b,
              const ConfigText::Line &y, const TableContext &inB)
{
    if (x.kind != y.kind)
        return false;
    if (x.kind != ConfigText::Kind::Key)
        return true;
    return inA.table == inB.table && inA.inArray == inB.inArray && a.name(x) == b.name(y);
}

// Every line the writer did not write is, in the new text, what it was in the old: a save changes how no
// other line reads, as when the lines it writes end a string that had run on, or make the text TOML so that
// a later line falls into a value.
std::optional<QString> unwrittenLineFault(const ConfigText &before, const ConfigText &after,
                                          const std::vector<ConfigWriter::Span> &spans)
{
    const auto &oldLines = before.lines();
    const auto &newLines = after.lines();
    std::size_t span = 0;
    qsizetype shift = 0;
    std::size_t j = 0;
    TableContext oldContext, newContext;
    for (std::size_t i = 0; i < oldLines.size(); ++i) {
        if (i > 0)
            oldContext.pass(before, oldLines[i - 1]);
        const ConfigText::Line &line = oldLines[i];
        // Spans before the line, insertions right at its start included, move it.
        while (span < spans.size() && spans[span].oldTo <= line.start) {
            shift += (spans[span].newTo - spans[span].newFrom) - (spans[span].oldTo - spans[span].oldFrom);
            ++span;
        }
        // A line some span touches was written.
        bool written = false;
        for (std::size_t k = span; k < spans.size() && spans[k].oldFrom <= line.next; ++k) {
            const auto &w = spans[k];
            const bool insertion = w.oldFrom == w.oldTo;
            if (insertion ? (w.oldFrom > line.start && w.oldFrom < line.next)
                          : (w.oldFrom < line.next && w.oldTo > line.start)) {
                written = true;
                break;
            }
        }
        // The empty piece after a final line break holds nothing to read.
        if (written || line.start == before.text().size())
            continue;
        const qsizetype start = line.start + shift;
        while (j < newLines.size() && newLines[j].start < start)
            newContext.pass(after, newLines[j++]);
        if (j >= newLines.size() || newLines[j].start != start
            || !sameRole(before, line, oldContext, after, newLines[j], newContext))
            return ConfigCheck::tr("Line %1 would be read otherwise after the save than before it; the file was left "
                                   "unchanged.")
                .arg(qsizetype(i) + 1);
    }
    return std::nullopt;
}

// Saving the saved draft again must give the same bytes: else what was written is not what the next save
// starts from, and each save would change the file anew.
std::optional<QString> notFixedPoint(const ConfigText &after, const ConfigDraft &draft)
{
    if (ConfigWriter::writesSame(after, draft))
        return std::nullopt;
    const QString again = ConfigWriter::written(after, draft).text;
    const QString &text = after.text();
    qsizetype same = 0;
    while (same < text.size() && same < again.size() && text[same] == again[same])
        ++same;
    return ConfigCheck::tr("Line %1 of the new text would be written otherwise by the next save; the file was left "
                           "unchanged.")
        .arg(QStringView(text).first(same).count(u'\n') + 1);
}

QString limitSentence(quint32 line)
{
    return ConfigCheck::tr("The value on line %1 is nested too deeply to be checked; the file was left unchanged.").arg(line);
}

} // namespace

std::optional<QString> ConfigCheck::refusal(const QString &oldText, const QString &newText, const ConfigDraft &draft)
{
    // A text from elsewhere: all that differs between the two counts as written.
    qsizetype head = 0;
    while (head < oldText.size() && head < newText.size() && oldText[head] == newText[head])
        ++head;
    qsizetype tail = 0;
    while (tail < oldText.size() - head && tail < newText.size() - head
           && oldText[oldText.size() - 1 - tail] == newText[newText.size() - 1 - tail])
        ++tail;
    ConfigWriter::Written written{newText, {}};
    if (oldText != newText)
        written.spans.push_back({head, oldText.size() - tail, head, newText.size() - tail});
    return refusal(ConfigText(oldText), written, draft);
}

std::shared_ptr<const ConfigCheck::Baseline> ConfigCheck::baseline(const QString &text)
{
    return std::make_shared<const Baseline>(baselineOf(checked(text)));
}

std::shared_ptr<const ConfigCheck::Baseline> ConfigCheck::baseline(const QByteArray &utf8)
{
    return std::make_shared<const Baseline>(baselineOf(checked(utf8, nullptr)));
}

std::optional<QString> ConfigCheck::notTomlNotice(const Baseline &baseline)
{
    // A text too deep for toml++ may well be TOML; its save says so itself.
    if (baseline.toml || baseline.limit)
        return std::nullopt;
    return tr("The file is not valid TOML (line %1: %2); a save changes only the lines of the settings.")
        .arg(baseline.line)
        .arg(baseline.error);
}

std::optional<QString> ConfigCheck::refusal(const ConfigText &before, const ConfigWriter::Written &written,
                                            const ConfigDraft &draft, const Baseline *baseline,
                                            std::shared_ptr<const Baseline> *next)
{
    return refusal(before, nullptr, written, draft, baseline, next, nullptr);
}

std::optional<QString> ConfigCheck::refusal(ConfigText &&before, const ConfigWriter::Written &written,
                                            const ConfigDraft &draft, const Baseline *baseline,
                                            std::shared_ptr<const Baseline> *next, std::optional<ConfigText> *scanned)
{
    std::optional<ConfigText> owned(std::move(before));
    return refusal(*owned, &owned, written, draft, baseline, next, scanned);
}

std::optional<QString> ConfigCheck::refusal(const ConfigText &before, std::optional<ConfigText> *owned,
                                            const ConfigWriter::Written &written, const ConfigDraft &draft,
                                            const Baseline *baseline, std::shared_ptr<const Baseline> *next,
                                            std::optional<ConfigText> *scanned)
{
    const QString &oldText = before.text();
    const QString &newText = written.text;
    std::optional<Baseline> own;
    // Without a baseline the old text is read here, and its tree kept for the whole parse below, if it comes to it.
    std::optional<Checked> oldRead;
    if (!baseline)
        baseline = &own.emplace(baselineOf(oldRead.emplace(checked(oldText))));
    const Baseline &old = *baseline;
    if (old.limit)
        return limitSentence(old.line);

    // toml++'s reading of the new text, given up before the program's own, so that the two never coexist.
    std::optional<QString> fault;
    std::shared_ptr<const Baseline> nextBaseline;
    bool judged = false;
    // Most saves change values in place: the statements they rewrite, read alone, tell all a whole parse would.
    if (old.toml && before.isToml()) {
        RewrittenStatements rewritten;
        if (rewritten.read(before, written.spans) && rewritten.compare(newText)) {
            const auto valueOf = [&](const ConfigKey &row) -> const toml::node * {
                if (rewritten.isChanged(row))
                    return rewritten.changed(row);
                return old.managed.get(std::to_string(&row - configKeys.data()));
            };
            // A fault is named by the whole parse below, as any other.
            if (!managedFault(old.managed, valueOf, draft, ConfigReader::read(before))) {
                judged = true;
                if (next) {
                    auto b = std::make_shared<Baseline>();
                    b->toml = true;
                    for (const ConfigKey &row : configKeys) {
                        if (const toml::node *value = valueOf(row))
                            b->managed.insert(std::to_string(&row - configKeys.data()), *value);
                    }
                    nextBaseline = std::move(b);
                }
            }
        }
    }
    if (judged)
        oldRead.reset();
    if (!judged) {
        const Checked now = checked(newText);
        if (old.toml && now.limit)
            return limitSentence(now.line);
        if (!old.toml) {
        } else if (!now.table) {
            fault = tr("The new text would not be valid TOML (%1, line %2); the file was left unchanged.")
                        .arg(now.error)
                        .arg(now.line);
        } else {
            // A save that adds lines, or a text changed elsewhere, is judged against the old text read again:
            // the two trees side by side name what differs.
            const Checked again = oldRead ? std::move(*oldRead) : checked(oldText);
            oldRead.reset();
            if (auto difference = again.table ? tableDifference(&*again.table, &*now.table, nullptr, true) : std::nullopt)
                fault = differenceSentence(*difference);
            else if (!again.table)
                fault = tr("A setting this program does not manage would change; the file was left unchanged.");
            else
                fault = managedFault(old.managed, inTable(*now.table), draft, ConfigReader::read(before));
        }
        if (!fault && next)
            nextBaseline = std::make_shared<const Baseline>(baselineOf(now));
    }
    if (fault) {
        // A managed table or key in a form no value can be written into explains the fault better than its
        // symptom.
        if (const Checked again = checked(oldText); again.table) {
            if (auto form = uneditableForm(*again.table))
                return form;
        }
        return fault;
    }
    // The rules every save keeps.
    ConfigText after(newText);
    if (before.isToml() && !after.isToml())
        return tr("Line %1 of the new text would not be valid TOML; the file was left unchanged.")
            .arg(after.notTomlLine() + 1);
    if (auto fault = readerFault(after, draft))
        return fault;
    if (auto fault = unwrittenLineFault(before, after, written.spans))
        return fault;
    if (owned)
        owned->reset();
    if (auto fault = notFixedPoint(after, draft))
        return fault;
    if (next)
        *next = std::move(nextBaseline);
    if (scanned)
        *scanned = std::move(after);
    return std::nullopt;
}

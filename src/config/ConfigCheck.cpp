#include "config/ConfigCheck.h"

#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"

#include <QStringList>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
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

Checked checked(const QString &text)
{
    Parsed first = parsed(text.toUtf8());
    if (first.table)
        return {std::move(first.table), {}, 0, false};
    Checked result{std::nullopt, first.error, first.line, false};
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
    Parsed second = parsed(replaced.toUtf8());
    if (second.table)
        return {std::move(second.table), {}, 0, false};
    result = {std::nullopt, second.error, second.line, second.error.contains(QLatin1String("TOML_MAX_NESTED_VALUES"))};
    return result;
}

std::string utf8(std::u16string_view name)
{
    return toQString(name).toStdString();
}

bool isBareKeyChar(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_'
        || c == U'-';
}

QString keyName(std::string_view key)
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
    const QList<uint> codes = name.toUcs4();
    if (!name.isEmpty() && std::all_of(codes.begin(), codes.end(), isBareKeyChar))
        return name;
    QString quoted = name;
    quoted.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + quoted + u'"';
}

QString joined(const QString &path, std::string_view key)
{
    return path.isEmpty() ? keyName(key) : path + u'.' + keyName(key);
}

QString managedName(const ConfigKey &row)
{
    return toQString(row.section) + u'.' + toQString(row.key);
}

bool isManagedSection(std::string_view name)
{
    return std::any_of(configKeys.begin(), configKeys.end(),
                       [&](const ConfigKey &row) { return utf8(row.section) == name; });
}

bool isManagedKey(std::string_view section, std::string_view key)
{
    return std::any_of(configKeys.begin(), configKeys.end(), [&](const ConfigKey &row) {
        return utf8(row.section) == section && utf8(row.key) == key;
    });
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

std::optional<Difference> difference(const toml::node &a, const toml::node &b, const QString &path);

// Compares two tables, either of which may be absent (an absent table equals an empty one);
// at the root, the managed keys of the managed sections are left out.
std::optional<Difference> tableDifference(const toml::table *a, const toml::table *b, const QString &path,
                                          bool root, std::string_view section = {})
{
    const auto skipped = [&](std::string_view key) { return !section.empty() && isManagedKey(section, key); };
    if (a) {
        for (auto &&[key, value] : *a) {
            if (skipped(key.str()))
                continue;
            const toml::node *other = b ? b->get(key.str()) : nullptr;
            const QString childPath = joined(path, key.str());
            if (root && isManagedSection(key.str()) && value.is_table() && (!other || other->is_table())) {
                if (auto d = tableDifference(value.as_table(), other ? other->as_table() : nullptr, childPath, false,
                                             key.str()))
                    return d;
                continue;
            }
            if (!other)
                return Difference{childPath, Change::Lost, key.source().begin.line};
            if (auto d = difference(value, *other, childPath))
                return d;
        }
    }
    if (b) {
        for (auto &&[key, value] : *b) {
            if (skipped(key.str()) || (a && a->contains(key.str())))
                continue;
            const QString childPath = joined(path, key.str());
            if (root && isManagedSection(key.str()) && value.is_table()) {
                if (auto d = tableDifference(nullptr, value.as_table(), childPath, false, key.str()))
                    return d;
                continue;
            }
            return Difference{childPath, Change::Added, key.source().begin.line};
        }
    }
    return std::nullopt;
}

std::optional<Difference> difference(const toml::node &a, const toml::node &b, const QString &path)
{
    if (a.is_table() && b.is_table())
        return tableDifference(a.as_table(), b.as_table(), path, false);
    if (a.is_array() && b.is_array()) {
        const toml::array &x = *a.as_array();
        const toml::array &y = *b.as_array();
        if (x.size() != y.size())
            return Difference{path, Change::Changed, a.source().begin.line};
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (auto d = difference(x[i], y[i], path + u'[' + QString::number(i) + u']'))
                return d;
        }
        return std::nullopt;
    }
    if (!sameValue(a, b))
        return Difference{path, Change::Changed, a.source().begin.line};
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
        return ConfigCheck::tr("%1 on line %2 would not keep its value; the file was left unchanged.")
            .arg(d.path)
            .arg(d.line);
    case Change::Added:
        return ConfigCheck::tr("%1 would be added on line %2 of the new text; the file was left unchanged.")
            .arg(d.path)
            .arg(d.line);
    }
    return {};
}

// Each managed key of the new text reads as the writer encodes the draft's value, or, when the user did not
// change that value, as it read before.
std::optional<QString> managedFault(const toml::table *before, const toml::table &after, const ConfigDraft &draft,
                                    const ConfigDraft &old)
{
    for (const ConfigKey &row : configKeys) {
        const toml::table *section = after[utf8(row.section)].as_table();
        const toml::node *value = section ? section->get(utf8(row.key)) : nullptr;
        if (!value)
            return ConfigCheck::tr("%1 would be missing from the new text; the file was left unchanged.")
                .arg(managedName(row));
        const auto encoded = encodedAlone(row, draft);
        if (encoded && !difference(*encoded->get("v"), *value, {}))
            continue;
        const toml::table *oldSection = before ? (*before)[utf8(row.section)].as_table() : nullptr;
        const toml::node *oldValue = oldSection ? oldSection->get(utf8(row.key)) : nullptr;
        if (oldValue && sameField(old, draft, row) && !difference(*oldValue, *value, {}))
            continue;
        return ConfigCheck::tr("%1 on line %2 of the new text would not read back as the value written; the "
                               "file was left unchanged.")
            .arg(managedName(row))
            .arg(value->source().begin.line);
    }
    return std::nullopt;
}

// The program's own reader must give back from the new text the draft, or what it gives from the draft's
// values written alone: else a later load shows another value than the one saved, as when a key stands twice.
std::optional<QString> readerFault(const QString &newText, const ConfigDraft &draft)
{
    const ConfigDraft back = ConfigReader::parse(newText);
    const ConfigDraft written = ConfigReader::parse(ConfigWriter::savedText(draft, QString()));
    for (const ConfigKey &row : configKeys) {
        if (!sameField(back, written, row) && !sameField(back, draft, row))
            return ConfigCheck::tr("%1 would read back as another value than the one saved; the file was left "
                                   "unchanged.")
                .arg(managedName(row));
    }
    return std::nullopt;
}

// A text that is no TOML may become TOML by the lines a save writes, and TOML may then take a managed key's
// line into a string or an array that the line rules had ended there: the dictation tool would not see the
// key, and the next save would write it anew.
std::optional<QString> swallowedKey(const toml::table &after, const QString &newText)
{
    const ConfigText scanned(newText, ConfigText::Rules::Lines);
    const auto &lines = scanned.lines();
    QStringView section;
    bool inSection = false;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const ConfigText::Line &line = lines[i];
        if (line.kind == ConfigText::Kind::ArrayHeader) {
            inSection = false;
            continue;
        }
        if (line.kind == ConfigText::Kind::Header) {
            section = scanned.name(line);
            inSection = true;
            continue;
        }
        if (line.kind != ConfigText::Kind::Key || !inSection)
            continue;
        for (const ConfigKey &row : configKeys) {
            if (section != QStringView(row.section.data(), qsizetype(row.section.size()))
                || scanned.name(line) != QStringView(row.key.data(), qsizetype(row.key.size())))
                continue;
            const toml::table *table = after[utf8(row.section)].as_table();
            if (!table || !table->get(utf8(row.key)))
                return ConfigCheck::tr("%1 on line %2 of the new text would be read as part of another value; the "
                                       "file was left unchanged.")
                    .arg(managedName(row))
                    .arg(i + 1);
        }
    }
    return std::nullopt;
}

// The same goes for a line the line rules left alone and TOML now reads as a managed key, under a header the
// line rules could not see: the next save of the same draft would rewrite it. Lines it appends are no such
// change, as the new text of a save already holds every managed key.
std::optional<QString> rewrittenNextTime(const QString &newText, const ConfigDraft &draft)
{
    const QString again = ConfigWriter::savedText(draft, newText);
    if (again.startsWith(newText))
        return std::nullopt;
    qsizetype same = 0;
    while (same < newText.size() && same < again.size() && newText[same] == again[same])
        ++same;
    return ConfigCheck::tr("Line %1 of the new text would be read as another setting than in the old text; the "
                           "file was left unchanged.")
        .arg(QStringView(newText).first(same).count(u'\n') + 1);
}

QString limitSentence(quint32 line)
{
    return ConfigCheck::tr("The value on line %1 is nested too deeply to be checked; the file was left unchanged.")
        .arg(line);
}

} // namespace

std::optional<QString> ConfigCheck::refusal(const QString &oldText, const QString &newText, const ConfigDraft &draft)
{
    const Checked before = checked(oldText);
    if (before.limit)
        return limitSentence(before.line);
    const Checked after = checked(newText);
    if (!before.table) {
        if (auto fault = readerFault(newText, draft))
            return fault;
        if (after.table) {
            if (auto swallowed = swallowedKey(*after.table, newText))
                return swallowed;
        }
        return rewrittenNextTime(newText, draft);
    }
    if (after.limit)
        return limitSentence(after.line);

    std::optional<QString> fault;
    if (!after.table) {
        fault = tr("The new text would not be valid TOML (%1, line %2); the file was left unchanged.")
                    .arg(after.error)
                    .arg(after.line);
    } else if (auto d = tableDifference(&*before.table, &*after.table, {}, true)) {
        fault = differenceSentence(*d);
    } else {
        fault = managedFault(&*before.table, *after.table, draft, ConfigReader::parse(oldText));
    }
    if (!fault)
        return readerFault(newText, draft);
    // A managed key in a form the line rules cannot see explains the fault better than its symptom does.
    if (auto form = uneditableForm(*before.table))
        return form;
    return fault;
}

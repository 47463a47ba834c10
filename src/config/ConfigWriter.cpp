// The writer: where each managed key stands in the text, and the edits that put its value there.
#include "config/ConfigWriter.h"

#include "config/ConfigReader.h"
#include "config/ConfigText.h"
#include "config/Hotkeys.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

// Characters that no single-line TOML string may hold, not even escaped in a literal one.
bool isForbiddenControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u <= 0x1f && u != u'\t') || u == 0x7f;
}

QString withoutControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!isForbiddenControl(c))
            out += c;
    }
    return out;
}

// Three quotes in a row would close a multi-line string that an earlier line left open, so a written value
// never holds them: a literal string cannot hold an apostrophe, a basic one escapes its double quotes and
// spells the third apostrophe of a run as an escape. Control characters, where kept, are escapes too.
QString basicString(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    int apostrophes = 0;
    for (const QChar c : text) {
        if (c == u'\'' && apostrophes == 2) {
            escaped += u"\\u0027";
            apostrophes = 0;
            continue;
        }
        apostrophes = c == u'\'' ? apostrophes + 1 : 0;
        if (isForbiddenControl(c)) {
            escaped += u"\\u" % QString::number(c.unicode(), 16).rightJustified(4, u'0');
            continue;
        }
        if (c == u'\\' || c == u'"')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' % escaped % u'"';
}

// A text as read from the file, control characters included, for a value the user did not edit.
QString keptString(const QString &text)
{
    if (std::none_of(text.begin(), text.end(), isForbiddenControl))
        return ConfigWriter::stringValue(text);
    return basicString(text);
}

} // namespace

QString ConfigWriter::stringValue(const QString &text)
{
    const QString clean = withoutControls(text);
    if (!clean.contains(u'\'') && !clean.contains(u"\"\"\""))
        return u'\'' % clean % u'\'';
    return basicString(clean);
}

QString ConfigWriter::arrayValue(const QString &hotkeys)
{
    const QString clean = withoutControls(hotkeys);
    QStringList items;
    for (const QStringView piece : Hotkeys::pieces(clean))
        items.append(stringValue(piece.toString()));
    return u"[ " % items.join(QStringLiteral(", ")) % u" ]";
}

QString ConfigWriter::flagValue(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString ConfigWriter::numberValue(double number)
{
    if (std::isnan(number))
        return QStringLiteral("nan");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[400];
    // From 1e15 on, two decimals would need more digits than a double holds, and toml++ refuses a number of
    // hundreds of digits: the shortest spelling that reads back as the same value, always a float.
    if (std::fabs(number) >= 1e15) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        QString shortest = QString::fromLatin1(buffer, result.ptr - buffer);
        if (!shortest.contains(u'.') && !shortest.contains(u'e'))
            shortest += QLatin1String(".0");
        return shortest;
    }
    // Fixed point with two decimals and a "." whatever the locale, as "%.2f" in the C locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 2);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString ConfigWriter::encodedValue(const ConfigKey &row, const ConfigDraft &draft)
{
    switch (row.form) {
    case ValueForm::String:
        return stringValue(draft.*std::get<QString ConfigDraft::*>(row.field));
    case ValueForm::HotkeyList:
        return arrayValue(draft.*std::get<QString ConfigDraft::*>(row.field));
    case ValueForm::Flag:
        return flagValue(draft.*std::get<bool ConfigDraft::*>(row.field));
    case ValueForm::Number:
        return numberValue(draft.*std::get<double ConfigDraft::*>(row.field));
    }
    return {};
}

namespace {

struct Update {
    QStringView section;
    QStringView key;
    QString value;
    bool keep = false; // the value the text holds stays as it is
};

struct Edit {
    qsizetype from;
    qsizetype to;
    QString text;
};

// What a save writes into a text, in text order: the spans it replaces, and what goes after the end.
struct Plan {
    std::vector<Edit> edits;
    QString appended;
};

// One managed key as the text holds it: its statement, the spans of its value and of the comment after it,
// and its form, which says what a new value replaces. A key line under its table's header is rewritten whole
// in the uniform form, its comment kept; a dotted key or an inline table's entry has only its value tokens
// replaced, so that its form stays.
struct Item {
    enum class Form : quint8 { KeyLine, InPlace };
    qsizetype line = -1; // -1: the text does not hold the key as a value
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    qsizetype commentStart = 0; // a key line's comment with the blanks before it, to the end of its last line;
    qsizetype commentEnd = 0;   // empty when it has none
    Form form = Form::KeyLine;
};

// How the text defines a managed table, and so where its missing keys go.
struct TableForm {
    qsizetype header = -1;      // its first block's header
    qsizetype anchor = -1;      // the last key line of that block, or the header
    qsizetype dotted = -1;      // the last top-level dotted key into it
    qsizetype inlineLine = -1;  // the top-level key line holding it as an inline table
    qsizetype inlineClose = -1; // that table's closing brace
    bool inlineEmpty = false;
    bool unwritable = false; // an array of tables, or a value other than a table
};

// The first key of each update's key in its table counts, whichever block holds it. A key that the text
// defines as a table, or under a table that it holds as an array or another value, has no item.
// Where the text holds each update's key, and how it defines each of their tables: one pass over its statements.
struct Placement {
    std::vector<QStringView> sections; // the updates' tables, in the order they first come
    std::vector<int> sectionOf;        // per update, its table's index in sections
    std::vector<TableForm> forms;      // per table
    std::vector<Item> items;           // per update, its key's item where the text holds it as a value
    std::vector<bool> present;         // per update, whether the text defines its key at all
};

Placement placed(const ConfigText &scanned, const std::vector<Update> &updates)
{
    using Kind = ConfigText::Kind;
    const auto &lines = scanned.lines();
    const qsizetype count = qsizetype(lines.size());
    const bool toml = scanned.isToml();

    std::vector<QStringView> sections;
    std::vector<int> sectionOf(updates.size());
    for (std::size_t u = 0; u < updates.size(); ++u) {
        const auto found = std::find(sections.begin(), sections.end(), updates[u].section);
        sectionOf[u] = int(found - sections.begin());
        if (found == sections.end())
            sections.push_back(updates[u].section);
    }
    const auto sectionIndex = [&](QStringView name) {
        const auto found = std::find(sections.begin(), sections.end(), name);
        return found == sections.end() ? -1 : int(found - sections.begin());
    };
    std::vector<TableForm> forms(sections.size());
    std::vector<Item> items(updates.size());
    std::vector<bool> present(updates.size(), false);
    const auto inPlace = [](qsizetype line, qsizetype from, qsizetype to) {
        return Item{line, from, to, to, to, Item::Form::InPlace};
    };
    const auto mark = [&](int s, QStringView key, const Item &item, bool value) {
        for (std::size_t u = 0; u < updates.size(); ++u) {
            if (sectionOf[u] != s || updates[u].key != key || present[u])
                continue;
            present[u] = true;
            if (value)
                items[u] = item;
        }
    };
    int current = sectionIndex(QStringView());
    bool firstBlock = false;
    bool root = true;
    for (qsizetype i = 0; i < count; ++i) {
        const ConfigText::Line &line = lines[i];
        if (line.kind == Kind::Header || line.kind == Kind::ArrayHeader) {
            root = false;
            current = -1;
            firstBlock = false;
            if (line.toml.dotted) {
                // [table.key...] makes a managed key a table.
                const QStringList parts = scanned.keyParts(line);
                if (const int s = sectionIndex(parts.front()); s >= 0)
                    mark(s, parts[1], {}, false);
                continue;
            }
            const int s = sectionIndex(scanned.name(line));
            if (s < 0)
                continue;
            if (line.kind == Kind::ArrayHeader) {
                forms[s].unwritable = toml;
                continue;
            }
            current = s;
            firstBlock = forms[s].header < 0;
            if (firstBlock)
                forms[s].header = forms[s].anchor = i;
            continue;
        }
        if (line.kind != Kind::Key)
            continue;
        if (root && toml && current < 0) {
            if (!line.toml.dotted) {
                const int s = sectionIndex(scanned.name(line));
                if (s < 0)
                    continue;
                const auto table = scanned.inlineTable(line);
                if (!table) {
                    forms[s].unwritable = true;
                    continue;
                }
                forms[s].inlineLine = i;
                forms[s].inlineClose = table->close;
                forms[s].inlineEmpty = table->entries.empty();
                for (const ConfigText::InlineEntry &entry : table->entries)
                    mark(s, entry.parts.front(), inPlace(i, entry.valueStart, entry.valueEnd), entry.parts.size() == 1);
                continue;
            }
            const QStringList parts = scanned.keyParts(line);
            const int s = sectionIndex(parts.front());
            if (s < 0)
                continue;
            forms[s].dotted = i;
            mark(s, parts[1], inPlace(i, line.valueStart, line.valueEnd), parts.size() == 2);
            continue;
        }
        if (current < 0)
            continue;
        if (firstBlock)
            forms[current].anchor = i;
        if (line.toml.dotted)
            mark(current, scanned.keyParts(line).front(), {}, false);
        else {
            const qsizetype end = lines[line.last].end;
            const qsizetype commentStart = line.comment >= 0 ? line.comment : end;
            mark(current, scanned.name(line),
                 {i, line.valueStart, line.valueEnd, commentStart, end, Item::Form::KeyLine}, true);
        }
    }

    return {std::move(sections), std::move(sectionOf), std::move(forms), std::move(items), std::move(present)};
}

// The edits that apply the updates to the text, as applying them one after another would: each held key gets its
// new value; a missing key goes after the last key of its table's first block, before the comments and blanks
// that close it, beside the dotted keys that define its table, or inside its inline table's braces; a missing
// table is appended, and later keys of that table go into the new block.
Plan edited(const ConfigText &scanned, const std::vector<Update> &updates, const Placement &placement)
{
    const QString &text = scanned.text();
    const auto &lines = scanned.lines();
    const auto &sections = placement.sections;
    const auto &sectionOf = placement.sectionOf;
    const auto &forms = placement.forms;
    const auto &items = placement.items;
    const auto &present = placement.present;

    const QString lineBreak = scanned.lineBreak();
    const QStringView t(text);
    // A line feed added right after a lone carriage return would make the two one line ending, and change
    // how the line before reads: there the break is a whole CRLF.
    const auto breakAfter = [&](qsizetype position) {
        return position > 0 && t[position - 1] == u'\r' ? QStringLiteral("\r\n") : lineBreak;
    };
    std::vector<Edit> edits;
    QString appended;
    std::vector<bool> done(updates.size(), false);
    const auto missing = [&](std::size_t v, int s) { return sectionOf[v] == s && !present[v] && !done[v]; };
    for (std::size_t u = 0; u < updates.size(); ++u) {
        if (const Item &item = items[u]; item.line >= 0) {
            if (updates[u].keep)
                continue;
            if (item.form == Item::Form::InPlace) {
                edits.push_back({item.valueStart, item.valueEnd, updates[u].value});
                continue;
            }
            const ConfigText::Line &line = lines[item.line];
            // The user's comment after the value is theirs, as is the blank before it.
            edits.push_back({line.start, item.commentEnd,
                             scanned.indentation(line) % updates[u].key % u" = " % updates[u].value
                                 % t.sliced(item.commentStart, item.commentEnd - item.commentStart)});
            continue;
        }
        if (present[u] || done[u])
            continue;
        // Every missing key of this table, in order, goes to one place.
        const int s = sectionOf[u];
        const TableForm &form = forms[s];
        QString block;
        if (form.unwritable)
            continue;
        if (form.header < 0 && form.inlineLine >= 0) {
            bool first = form.inlineEmpty;
            qsizetype position = form.inlineClose;
            if (first)
                position = lines[form.inlineLine].valueStart + 1;
            else
                while (t[position - 1] == u' ' || t[position - 1] == u'\t')
                    --position;
            for (std::size_t v = u; v < updates.size(); ++v) {
                if (missing(v, s)) {
                    block += (first ? u" " : u", ") % updates[v].key % u" = " % updates[v].value;
                    first = false;
                    done[v] = true;
                }
            }
            if (form.inlineEmpty && t[position] == u'}')
                block += u' ';
            edits.push_back({position, position, std::move(block)});
            continue;
        }
        if (form.header < 0 && form.dotted < 0) {
            block = (appended.isEmpty() ? breakAfter(t.size()) : lineBreak) % u'[' % sections[s] % u']' % lineBreak;
            for (std::size_t v = u; v < updates.size(); ++v) {
                if (missing(v, s)) {
                    block += updates[v].key % u" = " % updates[v].value % lineBreak;
                    done[v] = true;
                }
            }
            appended += block;
            continue;
        }
        const bool dotted = form.header < 0;
        const qsizetype at = dotted ? form.dotted : form.anchor;
        const QStringView indentation = at == form.header ? QStringView() : scanned.indentation(lines[at]);
        const ConfigText::Line &after = lines[lines[at].last];
        const bool ended = after.next > after.end;
        for (std::size_t v = u; v < updates.size(); ++v) {
            if (missing(v, s)) {
                const QString key = dotted ? sections[s] % u'.' % updates[v].key : updates[v].key.toString();
                const QString added = indentation % key % u" = " % updates[v].value;
                if (ended)
                    block += added % lineBreak;
                else
                    block += (block.isEmpty() ? breakAfter(after.end) : lineBreak) % added;
                done[v] = true;
            }
        }
        const qsizetype position = ended ? after.next : after.end;
        edits.push_back({position, position, std::move(block)});
    }
    // Insertions before a replacement that begins where they stand: they belong to the line before it.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        return a.from != b.from ? a.from < b.from : (a.from == a.to && b.from != b.to);
    });
    return {std::move(edits), std::move(appended)};
}

// The text with the plan applied, and the spans it wrote.
ConfigWriter::Written applied(const QString &text, const Plan &plan)
{
    const QStringView t(text);
    const std::vector<Edit> &edits = plan.edits;
    const QString &appended = plan.appended;
    ConfigWriter::Written result;
    QString &out = result.text;
    qsizetype size = text.size() + appended.size();
    for (const Edit &e : edits)
        size += e.text.size();
    out.reserve(size);
    result.spans.reserve(edits.size() + 1);
    qsizetype position = 0;
    for (const Edit &e : edits) {
        out += t.sliced(position, e.from - position);
        result.spans.push_back({e.from, e.to, out.size(), out.size() + e.text.size()});
        out += e.text;
        position = e.to;
    }
    out += t.sliced(position);
    if (!appended.isEmpty())
        result.spans.push_back({t.size(), t.size(), out.size(), out.size() + appended.size()});
    out += appended;
    return result;
}

// A hotkey list the draft holds as it was read, but whose items its one-text form cannot carry (an item
// holding ", ", blanks at an item's ends, a control character): those items as they stand in the text.
std::optional<QString> itemsAsRead(ConfigText::TomlValue value, const QString &hotkeys)
{
    // A hotkey string stands for the array of its hotkeys.
    if (value.type == ConfigText::TomlValue::Type::String) {
        for (const QStringView piece : Hotkeys::pieces(value.string))
            value.items.append(piece.toString());
        value.type = ConfigText::TomlValue::Type::StringArray;
    }
    if (value.type != ConfigText::TomlValue::Type::StringArray || ConfigReader::hotkeyText(value.items) != hotkeys)
        return std::nullopt;
    const QString clean = withoutControls(hotkeys);
    QStringList written;
    for (const QStringView piece : Hotkeys::pieces(clean))
        written.append(piece.toString());
    if (written == value.items)
        return std::nullopt;
    QStringList items;
    for (const QString &item : value.items)
        items.append(keptString(item));
    return u"[ " % items.join(QStringLiteral(", ")) % u" ]";
}

// Whether TOML's value has the type the row's field is written in.
bool fitsForm(const ConfigText::TomlValue &value, ValueForm form)
{
    using Type = ConfigText::TomlValue::Type;
    switch (form) {
    case ValueForm::String:
        return value.type == Type::String;
    case ValueForm::HotkeyList:
        return value.type == Type::String || value.type == Type::StringArray;
    case ValueForm::Flag:
        return value.type == Type::Boolean;
    case ValueForm::Number:
        return value.type == Type::Number;
    }
    return false;
}

// The edits a save of the draft makes in the text: every key the draft holds, as `base` does or not.
Plan planned(const ConfigText &scanned, const ConfigDraft &draft, const ConfigDraft &base)
{
    std::vector<Update> updates;
    updates.reserve(configKeys.size());
    for (const ConfigKey &row : configKeys)
        updates.push_back({viewOf(row.section), viewOf(row.key), ConfigWriter::encodedValue(row, draft)});
    const Placement placement = placed(scanned, updates);
    if (!scanned.isToml())
        return edited(scanned, updates, placement);
    // Where the text holds a key as TOML, an unedited value keeps what TOML gave it.
    for (std::size_t u = 0; u < updates.size(); ++u) {
        const Item &item = placement.items[u];
        if (item.line < 0)
            continue;
        const ConfigKey &row = configKeys[u];
        const ConfigText::TomlValue value = scanned.tomlValueAt(item.valueStart);
        // Not edited, and of another type than the field's: the dictation tool reads it as it stands.
        if (sameField(draft, base, row) && !fitsForm(value, row.form)) {
            updates[u].keep = true;
            continue;
        }
        if (row.form == ValueForm::String) {
            // An unedited text keeps the control characters TOML gave it, as escapes.
            const QString &text = draft.*std::get<QString ConfigDraft::*>(row.field);
            if (value.type == ConfigText::TomlValue::Type::String && value.string == text)
                updates[u].value = keptString(text);
            continue;
        }
        if (row.form != ValueForm::HotkeyList)
            continue;
        if (auto kept = itemsAsRead(value, draft.*std::get<QString ConfigDraft::*>(row.field)))
            updates[u].value = std::move(*kept);
    }
    return edited(scanned, updates, placement);
}

} // namespace

QString ConfigWriter::replacing(const QString &section, const QString &key, const QString &value, const QString &text)
{
    const ConfigText scanned(text);
    const std::vector<Update> updates{{section, key, value}};
    return applied(text, edited(scanned, updates, placed(scanned, updates))).text;
}

QString ConfigWriter::savedText(const ConfigDraft &draft, const QString &text)
{
    return written(ConfigText(text), draft).text;
}

ConfigWriter::Written ConfigWriter::written(const ConfigText &scanned, const ConfigDraft &draft)
{
    return written(scanned, draft, ConfigReader::read(scanned));
}

ConfigWriter::Written ConfigWriter::written(const ConfigText &scanned, const ConfigDraft &draft, const ConfigDraft &base)
{
    return applied(scanned.text(), planned(scanned, draft, base));
}

bool ConfigWriter::writesSame(const ConfigText &scanned, const ConfigDraft &draft)
{
    const Plan plan = planned(scanned, draft, ConfigReader::read(scanned));
    const QStringView t(scanned.text());
    // Most often every edit writes what already stands there, and no text need be made to tell.
    const bool inPlace = plan.appended.isEmpty() && std::all_of(plan.edits.begin(), plan.edits.end(), [&](const Edit &e) {
                             return t.sliced(e.from, e.to - e.from) == e.text;
                         });
    return inPlace || applied(scanned.text(), plan).text == scanned.text();
}

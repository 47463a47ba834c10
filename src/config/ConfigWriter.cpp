#include "config/ConfigWriter.h"

#include "config/ConfigReader.h"
#include "config/ConfigText.h"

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
    for (const QStringView piece : ConfigText::hotkeyPieces(clean))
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
};

struct Edit {
    qsizetype from;
    qsizetype to;
    QString text;
};

// The updates applied to the text in one pass over its statements, with the result of applying them one
// after another: each replaces the first key line of its key in its table, whichever block holds it; a missing
// key goes after the last key of its table's first block, before the comments and blanks that close it; a
// missing table is appended, and later keys of that table go into the new block.
// `found` may change an update's value once the line it replaces is known.
template <typename Found>
QString applied(const ConfigText &scanned, std::vector<Update> &updates, Found found)
{
    using Kind = ConfigText::Kind;
    const QString &text = scanned.text();
    const auto &lines = scanned.lines();
    const qsizetype count = qsizetype(lines.size());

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
    std::vector<qsizetype> header(sections.size(), -1);
    std::vector<qsizetype> anchor(sections.size(), -1);
    std::vector<qsizetype> target(updates.size(), -1);
    int current = sectionIndex(QStringView());
    bool firstBlock = false;
    for (qsizetype i = 0; i < count; ++i) {
        const ConfigText::Line &line = lines[i];
        if (line.kind == Kind::Header) {
            current = sectionIndex(scanned.name(line));
            firstBlock = current >= 0 && header[current] < 0;
            if (firstBlock)
                header[current] = anchor[current] = i;
        } else if (line.kind == Kind::Key && current >= 0) {
            if (firstBlock)
                anchor[current] = i;
            const QStringView name = scanned.name(line);
            for (std::size_t u = 0; u < updates.size(); ++u) {
                if (sectionOf[u] == current && target[u] < 0 && updates[u].key == name)
                    target[u] = i;
            }
        }
    }

    for (std::size_t u = 0; u < updates.size(); ++u) {
        if (target[u] >= 0)
            found(u, lines[target[u]]);
    }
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
    for (std::size_t u = 0; u < updates.size(); ++u) {
        if (target[u] >= 0) {
            const ConfigText::Line &line = lines[target[u]];
            edits.push_back({line.start, lines[line.last].end,
                             scanned.indentation(line) % updates[u].key % u" = " % updates[u].value});
            continue;
        }
        if (done[u])
            continue;
        // Every missing key of this table, in order, goes to one place.
        const int s = sectionOf[u];
        QString block;
        if (header[s] < 0) {
            block = (appended.isEmpty() ? breakAfter(t.size()) : lineBreak) % u'[' % sections[s] % u']' % lineBreak;
            for (std::size_t v = u; v < updates.size(); ++v) {
                if (sectionOf[v] == s && target[v] < 0 && !done[v]) {
                    block += updates[v].key % u" = " % updates[v].value % lineBreak;
                    done[v] = true;
                }
            }
            appended += block;
            continue;
        }
        const qsizetype at = anchor[s];
        const QStringView indentation = at == header[s] ? QStringView() : scanned.indentation(lines[at]);
        const ConfigText::Line &after = lines[lines[at].last];
        const bool ended = after.next > after.end;
        for (std::size_t v = u; v < updates.size(); ++v) {
            if (sectionOf[v] == s && target[v] < 0 && !done[v]) {
                const QString added = indentation % updates[v].key % u" = " % updates[v].value;
                block += ended ? added % lineBreak : (block.isEmpty() ? breakAfter(after.end) : lineBreak) % added;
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
    QString out;
    qsizetype size = text.size() + appended.size();
    for (const Edit &e : edits)
        size += e.text.size();
    out.reserve(size);
    qsizetype position = 0;
    for (const Edit &e : edits) {
        out += t.sliced(position, e.from - position);
        out += e.text;
        position = e.to;
    }
    out += t.sliced(position);
    out += appended;
    return out;
}

// A hotkey list the draft holds as it was read, but whose items its one-text form cannot carry (an item
// holding ", ", blanks at an item's ends, a control character): those items as they stand in the text.
std::optional<QString> itemsAsRead(const ConfigText &scanned, const ConfigText::Line &line, const QString &hotkeys)
{
    if (!scanned.isToml())
        return std::nullopt;
    ConfigText::TomlValue value = scanned.tomlValue(line);
    // A hotkey string stands for the array of its hotkeys.
    if (value.type == ConfigText::TomlValue::Type::String) {
        for (const QStringView piece : ConfigText::hotkeyPieces(value.string))
            value.items.append(piece.toString());
        value.type = ConfigText::TomlValue::Type::StringArray;
    }
    if (value.type != ConfigText::TomlValue::Type::StringArray || ConfigReader::hotkeyText(value.items) != hotkeys)
        return std::nullopt;
    const QString clean = withoutControls(hotkeys);
    QStringList written;
    for (const QStringView piece : ConfigText::hotkeyPieces(clean))
        written.append(piece.toString());
    if (written == value.items)
        return std::nullopt;
    QStringList items;
    for (const QString &item : value.items)
        items.append(keptString(item));
    return u"[ " % items.join(QStringLiteral(", ")) % u" ]";
}

} // namespace

QString ConfigWriter::replacing(const QString &section, const QString &key, const QString &value, const QString &text)
{
    std::vector<Update> updates{{section, key, value}};
    return applied(ConfigText(text), updates, [](std::size_t, const ConfigText::Line &) {});
}

QString ConfigWriter::savedText(const ConfigDraft &draft, const QString &text)
{
    std::vector<Update> updates;
    updates.reserve(configKeys.size());
    for (const ConfigKey &row : configKeys) {
        updates.push_back({QStringView(row.section.data(), qsizetype(row.section.size())),
                           QStringView(row.key.data(), qsizetype(row.key.size())), encodedValue(row, draft)});
    }
    const ConfigText scanned(text);
    return applied(scanned, updates, [&](std::size_t u, const ConfigText::Line &line) {
        const ConfigKey &row = configKeys[u];
        if (row.form == ValueForm::String && scanned.isToml()) {
            // An unedited text keeps the control characters TOML gave it, as escapes.
            const QString &text = draft.*std::get<QString ConfigDraft::*>(row.field);
            const ConfigText::TomlValue value = scanned.tomlValue(line);
            if (value.type == ConfigText::TomlValue::Type::String && value.string == text)
                updates[u].value = keptString(text);
            return;
        }
        if (row.form != ValueForm::HotkeyList)
            return;
        if (auto items = itemsAsRead(scanned, line, draft.*std::get<QString ConfigDraft::*>(row.field)))
            updates[u].value = std::move(*items);
    });
}

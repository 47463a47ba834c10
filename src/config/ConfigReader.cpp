// The reader: TOML's values where their type fits, the line rules' decodings everywhere else.
#include "config/ConfigReader.h"

#include "config/ConfigText.h"
#include "config/Hotkeys.h"

#include <QByteArray>

#include <clocale>
#include <cstdlib>
#include <optional>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

// Strips whole runs of either quote from each end on its own, so the quotes need not pair up: "'a'
// and a'" both give a. Text made only of quotes gives an empty view. The result points into the
// caller's text and must not outlive it.
QStringView trimmedQuotes(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u'"' || s[b] == u'\''))
        ++b;
    while (e > b && (s[e - 1] == u'"' || s[e - 1] == u'\''))
        --e;
    return s.sliced(b, e - b);
}

// The decimal point is "." whatever locale the program runs in.
std::optional<double> readNumber(const QString &text)
{
    // With no characters, strtod_l would stop where it began, which is also the end of the text,
    // and the check below would accept that as zero.
    if (text.isEmpty())
        return std::nullopt;
    // strtod_l skips leading white space by itself, so such text has to be turned away before the
    // call.
    switch (text.front().unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
        return std::nullopt;
    default:
        break;
    }
    // Made on the first call and kept for the life of the process, so later calls reuse it.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    char *end = nullptr;
    // Out of range still counts: the result is infinite or zero, as TOML readers give it.
    const double number = strtod_l(bytes.constData(), &end, posix);
    // The whole text must be consumed: 1.5 passes, while 1.5x stops at the x and 1,5 at the comma,
    // and both give no number.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return number;
}

// The content of a value that is one TOML string, with nothing after it but blanks and a comment.
std::optional<QString> tomlString(QStringView value)
{
    if (value.isEmpty() || (value.front() != u'"' && value.front() != u'\''))
        return std::nullopt;
    auto s = ConfigText::readString(value, 0);
    if (!s)
        return std::nullopt;
    // What follows the closing quote decides: "a" # note yields a, but "a" b is no single string
    // and is left to the caller's looser rules.
    const QStringView rest = ConfigText::trimmedWhiteSpaceAndLineBreaks(value.sliced(s->end));
    if (!rest.isEmpty() && !(rest.front() == u'#' && ConfigText::isSingle(rest, 0)))
        return std::nullopt;
    return std::move(s->content);
}

const ConfigKey *findKey(const ConfigSection *section, QStringView key)
{
    if (!section)
        return nullptr;
    for (const ConfigKey *row = section->rowsBegin(); row != section->rowsEnd(); ++row) {
        if (key == viewOf(row->key))
            return row;
    }
    return nullptr;
}

const ConfigKey *findKey(QStringView section, QStringView key)
{
    return findKey(configSection(section), key);
}

// Empty pieces are dropped before joining, so the result has no doubled or trailing separators.
// Quotes are trimmed only for undecoded text; in a decoded string they are content.
QString hotkeyList(const QList<QStringView> &pieces, bool trimQuotes = false)
{
    QStringList kept;
    for (QStringView piece : pieces) {
        if (trimQuotes)
            piece = trimmedQuotes(piece);
        if (!piece.isEmpty())
            kept.append(piece.toString());
    }
    return kept.join(QStringLiteral(", "));
}

// The items of a TOML array, strings decoded, up to its closing bracket; nested brackets are flattened.
QStringList arrayItems(QStringView text)
{
    QStringList items;
    QString piece;
    bool quoted = false;
    const auto flush = [&] {
        QStringView item = ConfigText::trimmedWhiteSpaceAndLineBreaks(piece);
        // Quotes left in a decoded string belong to it; in a bare item they are stray delimiters.
        if (!quoted)
            item = trimmedQuotes(item);
        // This drops the gap in [a, , b] and the one after a trailing comma, and also an item that
        // is an empty string.
        if (!item.isEmpty())
            items.append(item.toString());
        piece.clear();
        quoted = false;
    };
    qsizetype depth = 0;
    qsizetype p = 0;
    while (p < text.size()) {
        const QChar c = text[p];
        if (c == u'"' || c == u'\'') {
            // Jumping to the end of the string keeps commas, brackets and # inside it from acting
            // as syntax. A quote that opens no readable string falls through and is added to the
            // piece as a plain character.
            if (const auto s = ConfigText::readString(text, p)) {
                piece += s->content;
                quoted = true;
                p = s->end;
                continue;
            }
        } else if ((c == u'#' || c == u'[' || c == u']' || c == u',') && ConfigText::isSingle(text, p)) {
            if (c == u'#') {
                const qsizetype lf = text.indexOf(u'\n', p);
                // A comment on the last line runs to the end of the text; the flush after the loop
                // still saves the pending item.
                if (lf < 0)
                    break;
                p = lf + 1;
                continue;
            }
            flush();
            depth += c == u'[' ? 1 : c == u']' ? -1 : 0;
            ++p;
            // For [a, [b], c] the depth goes 1, 2, 1, 0, so only the last bracket returns and
            // anything behind it is ignored. An array that is never closed yields what was
            // gathered by the end of the text.
            if (depth <= 0 && c == u']')
                return items;
            continue;
        }
        piece += c;
        ++p;
    }
    flush();
    return items;
}

} // namespace

QString ConfigReader::scalar(const QString &value)
{
    const QStringView v = ConfigText::trimmedWhiteSpace(value);
    if (const auto content = tomlString(v))
        return *content;
    // Not a TOML string: the part after any leading "#"s, up to the next "#".
    qsizetype from = 0;
    // Without this skip the first # would end the value at once. For #ff00 # red the kept part
    // starts at 1 and stops before the # at 6, giving ff00.
    while (from < v.size() && v[from] == u'#' && ConfigText::isSingle(v, from))
        ++from;
    const qsizetype hash = ConfigText::indexOfSingle(v, u'#', from);
    const QStringView kept = v.sliced(from, (hash < 0 ? v.size() : hash) - from);
    return trimmedQuotes(ConfigText::trimmedWhiteSpace(kept)).toString();
}

QString ConfigReader::arrayText(const QString &value)
{
    const QStringView v = ConfigText::trimmedWhiteSpaceAndLineBreaks(value);
    if (const auto content = tomlString(v))
        return hotkeyList(Hotkeys::pieces(*content), false);
    if (!v.isEmpty() && v.front() == u'[' && ConfigText::isSingle(v, 0))
        return arrayItems(v).join(QStringLiteral(", "));
    // Not TOML: brackets anywhere are dropped, commas always separate, comments stay.
    QString bare;
    bare.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if ((v[i] != u'[' && v[i] != u']') || !ConfigText::isSingle(v, i))
            bare += v[i];
    }
    // The pieces are views, so bare has to stay alive until hotkeyList has copied them.
    return hotkeyList(Hotkeys::pieces(bare, Hotkeys::Commas::Separate), true);
}

QString ConfigReader::hotkeyText(const QStringList &items)
{
    QStringList kept;
    for (const QString &item : items) {
        const QStringView trimmed = ConfigText::trimmedWhiteSpaceAndLineBreaks(item);
        if (!trimmed.isEmpty())
            kept.append(trimmed.toString());
    }
    return kept.join(QStringLiteral(", "));
}

namespace {

// A value TOML gives, where its type fits the row; the line rules' decoding of its spelling where not.
void apply(ConfigDraft &draft, const ConfigKey &row, const ConfigText::TomlValue &toml, const QString &raw)
{
    using Type = ConfigText::TomlValue::Type;
    // Each form must match the member type held in row.field, since std::get throws on another
    // alternative.
    switch (row.form) {
    case ValueForm::String:
        draft.*std::get<QString ConfigDraft::*>(row.field) = toml.type == Type::String ? toml.string
                                                                                       : ConfigReader::scalar(raw);
        break;
    case ValueForm::HotkeyList:
        draft.*std::get<QString ConfigDraft::*>(row.field) = toml.type == Type::String
            ? hotkeyList(Hotkeys::pieces(toml.string))
            : toml.type == Type::StringArray ? ConfigReader::hotkeyText(toml.items)
                                             : ConfigReader::arrayText(raw);
        break;
    // Only true, in any letter case, switches a flag on by the line rules; yes or 1 gives false.
    case ValueForm::Flag:
        draft.*std::get<bool ConfigDraft::*>(row.field) = toml.type == Type::Boolean
            ? toml.boolean
            : ConfigReader::scalar(raw).toLower() == u"true";
        break;
    // Text that is no number leaves the field as it was, unlike the other forms, which always
    // assign.
    case ValueForm::Number:
        if (toml.type == Type::Number)
            draft.*std::get<double ConfigDraft::*>(row.field) = toml.number;
        else if (const auto number = readNumber(ConfigReader::scalar(raw)))
            draft.*std::get<double ConfigDraft::*>(row.field) = *number;
        break;
    }
}

// Outside any table, TOML also gives a managed key by a dotted key or an inline table.
void applyRootKey(ConfigDraft &draft, const ConfigText &scanned, qsizetype index)
{
    const ConfigText::Line &line = scanned.lines()[index];
    if (line.toml.dotted) {
        const QStringList parts = scanned.keyParts(line);
        if (parts.size() == 2) {
            if (const ConfigKey *row = findKey(parts[0], parts[1]))
                apply(draft, *row, scanned.tomlValue(line), scanned.value(index));
        }
        return;
    }
    const ConfigSection *rows = configSection(scanned.name(line));
    if (!rows)
        return;
    const auto table = scanned.inlineTable(line);
    if (!table)
        return;
    for (const ConfigText::InlineEntry &entry : table->entries) {
        if (entry.parts.size() != 1)
            continue;
        if (const ConfigKey *row = findKey(rows, entry.parts.front()))
            apply(draft, *row, scanned.tomlValueAt(entry.valueStart), QString());
    }
}

// A text that is no TOML: every key line under its header, decoded by the line rules.
ConfigDraft readByLineRules(const ConfigText &scanned)
{
    ConfigDraft draft;
    const auto &lines = scanned.lines();
    const ConfigSection *section = nullptr;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const ConfigText::Line &line = lines[i];
        if (line.kind == ConfigText::Kind::Header || line.kind == ConfigText::Kind::ArrayHeader) {
            section = line.kind == ConfigText::Kind::Header ? configSection(scanned.name(line)) : nullptr;
            continue;
        }
        if (line.kind != ConfigText::Kind::Key || !section)
            continue;
        if (const ConfigKey *row = findKey(section, scanned.name(line)))
            apply(draft, *row, {}, scanned.value(i));
    }
    return draft;
}

} // namespace

ConfigDraft ConfigReader::parse(const QString &text)
{
    return read(ConfigText(text));
}

ConfigDraft ConfigReader::read(const ConfigText &scanned)
{
    if (!scanned.isToml())
        return readByLineRules(scanned);
    ConfigDraft draft;
    const auto &lines = scanned.lines();
    const ConfigSection *section = nullptr;
    bool root = true;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const ConfigText::Line &line = lines[i];
        if (line.kind == ConfigText::Kind::Header || line.kind == ConfigText::Kind::ArrayHeader) {
            section = line.kind == ConfigText::Kind::Header && !line.toml.dotted ? configSection(scanned.name(line))
                                                                                 : nullptr;
            root = false;
            continue;
        }
        if (line.kind != ConfigText::Kind::Key)
            continue;
        if (root) {
            applyRootKey(draft, scanned, i);
            continue;
        }
        if (line.toml.dotted || !section)
            continue;
        if (const ConfigKey *row = findKey(section, scanned.name(line)))
            apply(draft, *row, scanned.tomlValue(line), scanned.value(i));
    }
    return draft;
}

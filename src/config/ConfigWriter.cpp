#include "ConfigStore.h"
#include "ConfigText.h"

#include <charconv>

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

QString keyLine(QStringView indentation, const QString &key, const QString &value)
{
    return indentation % key % u" = " % value;
}

} // namespace

QString ConfigStore::stringValue(const QString &text)
{
    const QString clean = withoutControls(text);
    // Three quotes in a row would close a multi-line string that an earlier line left open, so a written
    // value never holds them: a literal string cannot hold an apostrophe, a basic one escapes its double
    // quotes and spells the third apostrophe of a run as an escape.
    if (!clean.contains(u'\'') && !clean.contains(u"\"\"\""))
        return u'\'' % clean % u'\'';
    QString escaped;
    escaped.reserve(clean.size() + 8);
    int apostrophes = 0;
    for (const QChar c : clean) {
        if (c == u'\'' && apostrophes == 2) {
            escaped += u"\\u0027";
            apostrophes = 0;
            continue;
        }
        apostrophes = c == u'\'' ? apostrophes + 1 : 0;
        if (c == u'\\' || c == u'"')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' % escaped % u'"';
}

QString ConfigStore::arrayValue(const QString &hotkeys)
{
    const QString clean = withoutControls(hotkeys);
    QStringList items;
    for (const QStringView piece : ConfigText::hotkeyPieces(clean))
        items.append(stringValue(piece.toString()));
    return u"[ " % items.join(QStringLiteral(", ")) % u" ]";
}

QString ConfigStore::flagValue(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString ConfigStore::numberValue(double number)
{
    // Fixed point with two decimals and a "." whatever the locale, as "%.2f" in the C locale.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 2);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString ConfigStore::encodedValue(const ConfigKey &row, const ConfigDraft &draft)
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

QString ConfigStore::replacing(const QString &section, const QString &key, const QString &value, const QString &text)
{
    using Kind = ConfigText::Kind;
    const ConfigText scanned(text);
    const auto &lines = scanned.lines();
    const qsizetype count = qsizetype(lines.size());
    QStringView current;
    qsizetype header = -1;
    for (qsizetype i = 0; i < count; ++i) {
        const ConfigText::Line &line = lines[i];
        if (line.kind == Kind::Header) {
            current = scanned.name(line);
            if (header < 0 && current == section)
                header = i;
        } else if (line.kind == Kind::Key && current == section && scanned.name(line) == key) {
            // The whole value is replaced, however many lines it took; the last line's ending stays.
            const QStringView t(text);
            return t.first(line.start) % keyLine(scanned.indentation(line), key, value) % t.sliced(lines[line.last].end);
        }
    }
    const QString lineBreak = scanned.lineBreak();
    if (header < 0) {
        return text % lineBreak % u'[' % section % u']' % lineBreak % keyLine({}, key, value) % lineBreak;
    }
    // Into the first block of the table, after its last key line; comments and blank lines that close
    // the block stay with what follows them.
    qsizetype anchor = header;
    for (qsizetype i = header + 1; i < count && lines[i].kind != Kind::Header; ++i) {
        if (lines[i].kind == Kind::Key) {
            anchor = i;
            i = lines[i].last;
        }
    }
    const QStringView indentation = anchor == header ? QStringView() : scanned.indentation(lines[anchor]);
    const ConfigText::Line &after = lines[lines[anchor].last];
    const QString added = keyLine(indentation, key, value);
    const QStringView t(text);
    if (after.next > after.end)
        return t.first(after.next) % added % lineBreak % t.sliced(after.next);
    return t.first(after.end) % lineBreak % added % t.sliced(after.end);
}

QString ConfigStore::savedText(const ConfigDraft &draft, const QString &text)
{
    QString saved = text;
    for (const ConfigKey &row : configKeys)
        saved = replacing(toQString(row.section), toQString(row.key), encodedValue(row, draft), saved);
    return saved;
}

#include "FuzzChecks.h"

#include "config/ConfigWriter.h"
#include "config/ConfigReader.h"
#include "config/ConfigCheck.h"
#include "config/ConfigStore.h"
#include "config/ConfigText.h"
#include "FuzzCase.h"
#include "SaveOracle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

ConfigDraft withoutCarriageReturns(ConfigDraft draft)
{
    for (const ConfigKey &key : configKeys)
        if (auto field = std::get_if<QString ConfigDraft::*>(&key.field))
            (draft.**field).remove(u'\r');
    return draft;
}

QString lineCount(const QString &text)
{
    return QString::number(text.count(u'\n') + 1);
}

QString reasonForm(const QString &message)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QString form = message;
    form.replace(digits, QStringLiteral("N"));
    return form;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

} // namespace

QString FuzzChecks::Tally::report() const
{
    QString out;
    out += u"store saves tried: " + QString::number(inputs) + u'\n';
    out += u"  not strict UTF-8, load refused: " + QString::number(readFailures) + u'\n';
    out += u"  valid TOML: " + QString::number(validToml) + u", saved: " + QString::number(saved) + u'\n';
    for (auto it = refused.cbegin(); it != refused.cend(); ++it)
        out += u"    refused " + QString::number(it.value()) + u"x: " + it.key() + u'\n';
    for (auto it = unjustified.cbegin(); it != unjustified.cend(); ++it)
        out += u"    of which the line-level result was sound TOML " + QString::number(it.value()) + u"x: " + it.key() + u'\n';
    out += u"  not TOML, saved by the line rules: " + QString::number(lenientSaved) + u'\n';
    for (auto it = lenientRefused.cbegin(); it != lenientRefused.cend(); ++it)
        out += u"    refused " + QString::number(it.value()) + u"x: " + it.key() + u'\n';
    return out;
}

std::optional<QString> FuzzChecks::checkParse(const QByteArray &input)
{
    const QString text = FuzzCase::decoded(input);
    const ConfigDraft read = ConfigReader::parse(text);
    if (auto d = SaveOracle::difference(read, ConfigReader::parse(text)))
        return u"two parses of one text differ in " + *d;
    if (!input.contains('\r')) {
        QString crlf = text;
        crlf.replace(u'\n', QStringLiteral("\r\n"));
        if (auto d = SaveOracle::difference(withoutCarriageReturns(read), withoutCarriageReturns(ConfigReader::parse(crlf))))
            return u"the text with CRLF line ends reads differently in " + *d;
    }
    if (!text.startsWith(QChar(0xfeff))) {
        if (auto d = SaveOracle::difference(read, ConfigReader::parse(QChar(0xfeff) + text)))
            return u"a byte-order mark changes " + *d;
    }
    if (!text.endsWith(u'\r')) {
        if (auto d = SaveOracle::difference(read, ConfigReader::parse(text + u'\n')))
            return u"a final line feed changes " + *d;
    }
    return std::nullopt;
}

std::optional<QString> FuzzChecks::checkReplacing(const QByteArray &input)
{
    const FuzzCase c = FuzzCase::fromInput(input);
    const ConfigKey &row = configKeys[size_t(c.row)];
    const QString section = toQString(row.section);
    const QString key = toQString(row.key);
    const QString value = ConfigWriter::encodedValue(row, c.draft);
    const QString once = ConfigWriter::replacing(section, key, value, c.text);
    if (auto lost = SaveOracle::unmanagedLinesKept(c.text, once))
        return u"replacing " + section + u'.' + key + u": " + *lost;
    if (once.count(u'\n') > c.text.count(u'\n') + 3)
        return u"replacing one key grew the text from " + lineCount(c.text) + u" to " + lineCount(once) + u" lines";
    ConfigDraft expected = ConfigReader::parse(c.text);
    const ConfigDraft survived = SaveOracle::surviving(c.draft);
    std::visit([&](auto field) { expected.*field = survived.*field; }, row.field);
    // A text that breaks TOML's grammar only in the value replaced follows it with the new value, and is then
    // read by the grammar: it may take the lines around the value into a string or an array that the line
    // rules had ended on its first line, or end a value at a comment the line rules did not see. No second
    // replacement can undo that; such a text need not read as before, nor be stable, when a save of it is
    // refused, as then it is never written. (A table defined twice keeps toml++ from reading it as TOML.)
    if (!ConfigText(c.text).isToml() && ConfigText(once).isToml() && ConfigCheck::refusal(c.text, once, expected))
        return std::nullopt;
    const QString twice = ConfigWriter::replacing(section, key, value, once);
    if (twice != once)
        return u"replacing " + section + u'.' + key + u" a second time changes the text again";
    if (SaveOracle::linesNaming(c.text, key) <= 1) {
        if (auto d = SaveOracle::difference(ConfigReader::parse(once), expected))
            return u"after replacing " + section + u'.' + key + u" the text reads differently in " + *d;
    }
    return std::nullopt;
}

std::optional<QString> FuzzChecks::checkSave(const QByteArray &input, const QString &dir, Tally *tally)
{
    const FuzzCase c = FuzzCase::fromInput(input);
    const QString saved = ConfigWriter::savedText(c.draft, c.text);
    if (auto lost = SaveOracle::unmanagedLinesKept(c.text, saved))
        return u"save: " + *lost;
    // A text that is no TOML may become TOML by the lines a save rewrites, and then read otherwise; the
    // check must refuse such a save, which the store's save below must then leave unwritten.
    const bool written = !ConfigCheck::refusal(c.text, saved, c.draft);
    if (written && ConfigWriter::savedText(c.draft, saved) != saved)
        return QStringLiteral("a second save of the same draft gives other bytes");
    const ConfigDraft survived = SaveOracle::surviving(c.draft);
    const SaveOracle::KeyCount count = SaveOracle::managedKeyCount(c.text);
    if (written && count != SaveOracle::KeyCount::Repeated) {
        if (auto d = SaveOracle::difference(ConfigReader::parse(saved), survived, count == SaveOracle::KeyCount::EnabledTwice))
            return u"the saved text reads differently from the draft in " + *d;
    }
    // A save without an edit changes no key's value as TOML reads it.
    if (SaveOracle::isValidToml(c.bytes)) {
        const ConfigDraft loaded = ConfigReader::parse(c.text);
        const QString untouched = ConfigWriter::savedText(loaded, c.text);
        if (!ConfigCheck::refusal(c.text, untouched, loaded)) {
            if (auto fault = SaveOracle::untouchedFault(c.bytes, untouched.toUtf8()))
                return u"a save without an edit was let through although " + *fault;
        }
    }
    if (dir.isEmpty())
        return std::nullopt;

    QDir folder(dir);
    for (const QString &entry : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        folder.remove(entry);
    const QString path = folder.filePath(QStringLiteral("config.toml"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(c.bytes) != c.bytes.size())
            return u"cannot write the scratch file " + path;
    }
    ++tally->inputs;
    ConfigStore store(path);
    if (!SaveOracle::isStrictUtf8(c.bytes)) {
        ++tally->readFailures;
        if (store.status() != u"Could not load config" || !store.errorMessage() || store.errorMessage()->isEmpty())
            return u"a file that is not valid UTF-8 loaded with status \"" + store.status() + u'"';
        return std::nullopt;
    }
    if (store.status() != u"Loaded config.toml")
        return u"a valid UTF-8 file failed to load: " + store.status() + u" / " + store.errorMessage().value_or(QString());
    const bool valid = SaveOracle::isValidToml(c.bytes);
    store.setDraft(c.draft);
    store.save();
    const QByteArray after = fileBytes(path);
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries != QStringList{QStringLiteral("config.toml")})
        return u"the save left other files beside the configuration: " + entries.join(u' ');
    if (store.status() == u"Saved") {
        if (store.errorMessage())
            return u"a successful save kept the error message " + *store.errorMessage();
        if (after != saved.toUtf8())
            return QStringLiteral("the file holds other bytes than the saved text");
        if (!valid) {
            ++tally->lenientSaved;
            return std::nullopt;
        }
        ++tally->validToml;
        ++tally->saved;
        if (auto fault = SaveOracle::tomlFault(c.bytes, after, survived))
            return u"a save of valid TOML was written although " + *fault;
        return std::nullopt;
    }
    if (store.status() != u"Save failed")
        return u"status after a save: " + store.status();
    if (after != c.bytes)
        return QStringLiteral("a failed save changed the file");
    if (!store.errorMessage() || store.errorMessage()->isEmpty())
        return QStringLiteral("a failed save gave no reason");
    const QString reason = reasonForm(*store.errorMessage());
    if (!valid) {
        ++tally->lenientRefused[reason];
        return std::nullopt;
    }
    ++tally->validToml;
    ++tally->refused[reason];
    if (!SaveOracle::tomlFault(c.bytes, saved.toUtf8(), survived))
        ++tally->unjustified[reason];
    return std::nullopt;
}

/*
 * Judges one fuzz input against the configuration reader, the replacing of a single key, or a
 * whole save through the store. Each check returns a sentence naming the first rule that broke, or
 * nullopt when none broke or the input could not be judged. The checks compare the code under test
 * with itself on slightly altered input and with an independent TOML parse. Where that parse
 * succeeds the strict TOML rules apply; where it fails, the save and replace checks fall back to
 * weaker rules about lines. The only state that outlives a call is the caller's tally and, for
 * saves, the scratch directory.
 */
#include "FuzzChecks.h"

#include "FuzzCase.h"
#include "SaveOracle.h"
#include "TomlOracle.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Works on its own copy and touches only the fields of type QString; lists, flags and numbers pass
// through as they are. Both sides of the CRLF comparison go through it, so a carriage return kept
// inside a string value does not count as a difference.
ConfigDraft withoutCarriageReturns(ConfigDraft draft)
{
    for (const ConfigKey &key : configKeys)
        if (auto field = std::get_if<QString ConfigDraft::*>(&key.field))
            (draft.**field).remove(u'\r');
    return draft;
}

// Counts line feeds plus one, so a text that ends in a line feed counts the empty line after it:
// "a\n" gives 2.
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

// A file that cannot be opened yields a marker text instead of empty bytes, so a vanished file is
// not mistaken for an empty one when the bytes are compared.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

} // namespace

// The parse and replace checks fill the first part, the save check the second; a part with a zero
// counter is left out, so an unused tally gives an empty string.
QString FuzzChecks::Tally::report() const
{
    QString out;
    if (judged)
        out += u"inputs checked: " + QString::number(judged) + u", valid TOML: " + QString::number(judgedToml) + u'\n';
    // Printed before the early return because both the replace check and the save check add to
    // this map.
    for (auto it = unjudged.cbegin(); it != unjudged.cend(); ++it)
        out += u"  not judged " + QString::number(it.value()) + u"x: " + it.key() + u'\n';
    if (!inputs)
        return out;
    out += u"store saves tried: " + QString::number(inputs) + u'\n';
    out += u"  valid TOML share: " + QString::number(inputs ? 100.0 * double(validToml) / double(inputs) : 0.0, 'f', 1)
        + u" %\n";
    out += u"  not strict UTF-8, load refused: " + QString::number(readFailures) + u'\n';
    // Every valid TOML attempt ends as saved or refused unless a check failed on the way, so here
    // the saved count and the refusals below add up to the valid count.
    out += u"  valid TOML: " + QString::number(validToml) + u", saved: " + QString::number(saved) + u'\n';
    for (auto it = refused.cbegin(); it != refused.cend(); ++it)
        out += u"    refused " + QString::number(it.value()) + u"x: " + it.key() + u'\n';
    out += u"  not TOML, saved by the line rules: " + QString::number(lenientSaved) + u'\n';
    for (auto it = lenientRefused.cbegin(); it != lenientRefused.cend(); ++it)
        out += u"    refused " + QString::number(it.value()) + u"x: " + it.key() + u'\n';
    return out;
}

// The reader's and the writer's entry points under test, named once; the store is driven as the window drives it.
namespace {

ConfigDraft read(const QString &text)
{
    return ConfigReader::parse(text);
}

// Encodes the draft's value for this row and has the writer put it into the text; the other fields
// of the draft play no part.
QString replaced(const ConfigKey &row, const ConfigDraft &draft, const QString &text)
{
    return ConfigWriter::replacing(toQString(row.section), toQString(row.key), ConfigWriter::encodedValue(row, draft),
                                   text);
}

// The oracle's own comparison, nan equal to nan, so that it never borrows the library's.
bool equalField(const ConfigDraft &a, const ConfigDraft &b, const ConfigKey &key)
{
    // The lambda is instantiated for each field type, and only the double branch needs the nan
    // case, since nan == nan is false and an unchanged nan would otherwise look like an edit.
    return std::visit(
        [&](auto field) {
            if constexpr (std::is_same_v<decltype(field), double ConfigDraft::*>)
                return (std::isnan(a.*field) && std::isnan(b.*field)) || a.*field == b.*field;
            else
                return a.*field == b.*field;
        },
        key.field);
}

// Whether toml11's value has the type the writer gives the field.
bool fits(const TomlOracle::Value &value, const ConfigKey &key)
{
    // The match is strict: a Number row needs a TOML float, so "x = 5" is an integer and does not
    // fit, while "x = 5.0" does.
    switch (key.form) {
    case ValueForm::String:
        return value.is_string();
    case ValueForm::HotkeyList:
        return value.is_array();
    case ValueForm::Flag:
        return value.is_boolean();
    case ValueForm::Number:
        return value.is_floating();
    }
    return false;
}

} // namespace

// Takes the whole input as file text, without cutting off a draft. One reading serves as the
// reference, and each variation of the text that should not matter is read again and compared with
// it.
std::optional<QString> FuzzChecks::checkParse(const QByteArray &input, Tally *tally)
{
    // Stands in when the caller passes no tally, so the counting below needs no null checks.
    Tally ignored;
    if (!tally)
        tally = &ignored;
    ++tally->judged;
    const QString text = FuzzCase::decoded(input);
    const ConfigDraft draft = read(text);
    if (auto d = SaveOracle::difference(draft, read(text)))
        return u"two parses of one text differ in " + *d;
    // An input that already holds carriage returns is left out, because the replacement would turn
    // its "\r\n" into "\r\r\n", which is a different text and not just other line ends.
    if (!input.contains('\r')) {
        QString crlf = text;
        crlf.replace(u'\n', QStringLiteral("\r\n"));
        if (auto d = SaveOracle::difference(withoutCarriageReturns(draft), withoutCarriageReturns(read(crlf))))
            return u"the text with CRLF line ends reads differently in " + *d;
    }
    // A text that already starts with the mark would get a second one, and that one would be
    // content.
    if (!text.startsWith(QChar(0xfeff))) {
        if (auto d = SaveOracle::difference(draft, read(QChar(0xfeff) + text)))
            return u"a byte-order mark changes " + *d;
    }
    // After a final carriage return the added line feed would complete a CRLF pair instead of
    // adding a line end of its own.
    if (!text.endsWith(u'\r')) {
        if (auto d = SaveOracle::difference(draft, read(text + u'\n')))
            return u"a final line feed changes " + *d;
    }
    // A valid TOML text reads as TOML reads it, for every key whose value has its field's type.
    if (const std::optional<TomlOracle::Value> toml = TomlOracle::parsed(input)) {
        ++tally->judgedToml;
        for (const ConfigKey &key : configKeys) {
            const TomlOracle::Value *value = TomlOracle::find(*toml, toQString(key.section), toQString(key.key));
            // A hotkey array's items are trimmed by rules of the reader's own; only the other forms compare.
            if (!value || !fits(*value, key) || key.form == ValueForm::HotkeyList)
                continue;
            if (auto fault = SaveOracle::fieldFault(value, key, draft))
                return u"the reader differs from TOML: " + *fault;
        }
    }
    return std::nullopt;
}

// Replaces one key in the text and judges the result in two ways: by TOML's rules when the text
// was valid before, otherwise by what the line rules must keep.
std::optional<QString> FuzzChecks::checkReplacing(const QByteArray &input, Tally *tally)
{
    Tally ignored;
    if (!tally)
        tally = &ignored;
    ++tally->judged;
    const FuzzCase c = FuzzCase::fromInput(input);
    // The row must be a valid index into the key table; it is not checked here.
    const ConfigKey &row = configKeys[size_t(c.row)];
    const QString name = toQString(row.section) + u'.' + toQString(row.key);
    const QString once = replaced(row, c.draft, c.text);
    const ConfigDraft survived = SaveOracle::surviving(c.draft);
    // The writer is given the decoded text, not the bytes: whether it is TOML is judged on that text, as for the
    // text it returns.
    const std::optional<TomlOracle::Value> before = TomlOracle::parsed(c.text.toUtf8());
    // An unchanged text reuses the first parse, which saves the second one.
    const std::optional<TomlOracle::Value> after = once == c.text ? before : TomlOracle::parsed(once.toUtf8());
    if (before) {
        ++tally->judgedToml;
        // The writer may refuse such a text at the check; replacing alone need not keep it.
        if (!SaveOracle::blockedTable(*before).isEmpty())
            return std::nullopt;
        // A key that TOML holds as a table ("mode.x = 1") is no value replacing can write: a save refuses it once
        // the key is edited, as documented. Replacing that leaves the table is not judged.
        const auto isTable = [&](const TomlOracle::Value &root) {
            const TomlOracle::Value *held = TomlOracle::find(root, toQString(row.section), toQString(row.key));
            return held && held->is_table();
        };
        if (after && isTable(*before) && isTable(*after)) {
            ++tally->unjudged[QStringLiteral("replacing a key that TOML holds as a table, which a save refuses")];
            return std::nullopt;
        }
        if (!after) {
            QString error;
            // Parsed again only to get the error text, which the first parse did not ask for.
            TomlOracle::parsed(once.toUtf8(), &error);
            return u"replacing " + name + u" in valid TOML gave a text that is not: " + error;
        }
        QString unjudged;
        // Gives two kinds of answer: a returned fault fails the check, while a reason left in
        // unjudged means the oracle cannot decide, and the rest of this check is skipped.
        if (auto lost = SaveOracle::statementsKept(c.text, once, &unjudged))
            return u"replacing " + name + u": " + *lost;
        if (!unjudged.isEmpty()) {
            ++tally->unjudged[unjudged];
            return std::nullopt;
        }
        if (auto fault = SaveOracle::fieldFault(TomlOracle::find(*after, toQString(row.section), toQString(row.key)),
                                                row, survived))
            return u"after replacing " + name + u": " + *fault;
        // The replaced row is the one exception; everything else in the document must be the same
        // before and after.
        if (auto fault = SaveOracle::othersKept(*before, *after, {&row}))
            return u"replacing " + name + u": " + *fault;
        // Replacing must settle at once: the same value written into its own result may not alter
        // the text, or repeated saves would keep changing the file.
        if (replaced(row, c.draft, once) != once)
            return u"replacing " + name + u" a second time changes the text again";
        return std::nullopt;
    }
    if (auto lost = SaveOracle::unmanagedLinesKept(c.text, once))
        return u"replacing " + name + u": " + *lost;
    // Allows three more line feeds than before: a text with 10 may come back with 13, while 14 is
    // reported.
    if (once.count(u'\n') > c.text.count(u'\n') + 3)
        return u"replacing one key grew the text from " + lineCount(c.text) + u" to " + lineCount(once) + u" lines";
    // A text that is no TOML before and after is edited by the line rules alone; one that became TOML is
    // held to TOML's rules only by a save's check.
    if (after)
        return std::nullopt;
    if (replaced(row, c.draft, once) != once)
        return u"replacing " + name + u" a second time changes the text again";
    // The reading can be predicted only when at most one line names the key; with more, it is
    // unclear which line the edit should have affected.
    if (SaveOracle::linesNaming(c.text, toQString(row.key)) <= 1) {
        ConfigDraft expected = read(c.text);
        // The expected draft is the old reading with this one field exchanged, so a change in any
        // other field shows up as a difference too.
        std::visit([&](auto field) { expected.*field = survived.*field; }, row.field);
        if (auto d = SaveOracle::difference(read(once), expected))
            return u"after replacing " + name + u" the text reads differently in " + *d;
    }
    return std::nullopt;
}

// Writes the input's file, loads it through the store, edits some fields, saves, and judges the
// file left on disk. An empty directory name skips the check, and the caller must pass a tally.
std::optional<QString> FuzzChecks::checkSave(const QByteArray &input, const QString &dir, Tally *tally)
{
    const FuzzCase c = FuzzCase::fromInput(input);
    if (dir.isEmpty())
        return std::nullopt;
    QDir folder(dir);
    // Clears what an earlier input left, since the listing after the save accepts nothing but
    // config.toml. The directory must therefore be a scratch one: its files are deleted.
    for (const QString &entry : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        folder.remove(entry);
    const QString path = folder.filePath(QStringLiteral("config.toml"));
    {
        // The inner scope closes the file, and so flushes it, before the store opens the same
        // path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(c.bytes) != c.bytes.size())
            return u"cannot write the scratch file " + path;
    }
    ++tally->inputs;
    ConfigStore store(path);
    // Such a file must be refused with a reason; nothing is saved, so the check ends here.
    if (!TomlOracle::isStrictUtf8(c.bytes)) {
        ++tally->readFailures;
        if (store.status() != u"Could not load config" || !store.errorMessage() || store.errorMessage()->isEmpty())
            return u"a file that is not valid UTF-8 loaded with status \"" + store.status() + u'"';
        return std::nullopt;
    }
    if (store.status() != u"Loaded config.toml")
        return u"a valid UTF-8 file failed to load: " + store.status() + u" / "
            + store.errorMessage().value_or(QString());

    // The edit: the fields the input picks take its values, the others keep what the window shows.
    const ConfigDraft loaded = store.draft();
    ConfigDraft draft = loaded;
    QList<const ConfigKey *> edited;
    for (size_t i = 0; i < configKeys.size(); ++i) {
        const ConfigKey &key = configKeys[i];
        // Bit i selects row i: edits = 5 picks rows 0 and 2. The shift is defined only below 32,
        // so the key table may not grow past 32 rows without a wider mask.
        if (!(c.edits & (1u << i)))
            continue;
        std::visit([&](auto field) { draft.*field = c.draft.*field; }, key.field);
        // A picked field whose new value equals the loaded one is not an edit, so its key is later
        // held to the rule for untouched keys.
        if (!equalField(draft, loaded, key))
            edited << &key;
    }
    const ConfigDraft survived = SaveOracle::surviving(draft);
    const std::optional<TomlOracle::Value> before = TomlOracle::parsed(c.bytes);
    store.setDraft(draft);
    store.save();
    // Read before the second save, so that it can be compared with what that save writes.
    const QByteArray after = fileBytes(path);
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries != QStringList{QStringLiteral("config.toml")})
        return u"the save left other files beside the configuration: " + entries.join(u' ');
    if (before)
        ++tally->validToml;

    if (store.status() != u"Saved") {
        if (store.status() != u"Save failed")
            return u"status after a save: " + store.status();
        // A refused save must leave the file byte for byte as it was, whether or not it was valid
        // TOML.
        if (after != c.bytes)
            return QStringLiteral("a failed save changed the file");
        if (!store.errorMessage() || store.errorMessage()->isEmpty())
            return QStringLiteral("a failed save gave no reason");
        const QString reason = reasonForm(*store.errorMessage());
        if (!before) {
            ++tally->lenientRefused[reason];
            return std::nullopt;
        }
        ++tally->refused[reason];
        // A value nested deeper than the check reads is refused, as documented; the oracle counts the depth
        // itself.
        const bool deep = TomlOracle::depth(*before) > SaveOracle::deepestChecked + 1
            && reason.contains(u"nested too deeply");
        if (SaveOracle::blockedTable(*before).isEmpty() && !deep)
            return u"a save of valid TOML was refused: " + *store.errorMessage();
        return std::nullopt;
    }

    if (store.errorMessage())
        return u"a successful save kept the error message " + *store.errorMessage();
    const QString afterText = FuzzCase::decoded(after);
    // Saving the saved draft again gives the same bytes.
    store.save();
    if (store.status() != u"Saved")
        return u"a second save of the saved draft failed: " + store.errorMessage().value_or(QString());
    if (fileBytes(path) != after)
        return QStringLiteral("a second save of the same draft gives other bytes");

    QString error;
    // The error text is filled only by the parse, but unchanged bytes reuse the earlier result,
    // which is present whenever that text is needed.
    const std::optional<TomlOracle::Value> now = after == c.bytes ? before : TomlOracle::parsed(after, &error);
    if (before) {
        ++tally->saved;
        if (!now)
            return u"a save of valid TOML wrote a text that is not: " + error;
        QString unjudged;
        if (auto lost = SaveOracle::statementsKept(c.text, afterText, &unjudged))
            return u"save: " + *lost;
        // Unlike in the replace check, an undecided answer is only counted here; the values are
        // still compared below.
        if (!unjudged.isEmpty())
            ++tally->unjudged[unjudged];
        QList<const ConfigKey *> rows;
        for (const ConfigKey &key : configKeys) {
            rows << &key;
            const TomlOracle::Value *was = TomlOracle::find(*before, toQString(key.section), toQString(key.key));
            const TomlOracle::Value *is = TomlOracle::find(*now, toQString(key.section), toQString(key.key));
            // An edited key, or one the file did not hold, must now read as the draft; a key that
            // was present and not edited must keep its old value instead.
            if (edited.contains(&key) || !was) {
                if (auto fault = SaveOracle::fieldFault(is, key, survived))
                    return u"the saved text does not read as the draft: " + *fault;
            } else if (!SaveOracle::keptUntouched(*was, is, key)) {
                return u"a key the save did not edit reads otherwise: " + toQString(key.section) + u'.'
                    + toQString(key.key) + u" was " + QString::fromStdString(toml::format(*was)).left(200) + u", is "
                    + (is ? QString::fromStdString(toml::format(*is)).left(200) : QStringLiteral("missing"));
            }
        }
        // By now rows holds the whole key table, so this compares only what the settings do not
        // manage.
        if (auto fault = SaveOracle::othersKept(*before, *now, rows))
            return u"save: " + *fault;
        return std::nullopt;
    }

    ++tally->lenientSaved;
    if (auto lost = SaveOracle::unmanagedLinesKept(c.text, afterText))
        return u"save: " + *lost;
    const SaveOracle::KeyCount count = SaveOracle::managedKeyCount(c.text);
    // With managed keys repeated there is no single reading to expect, so only the line check
    // above applies.
    if (count == SaveOracle::KeyCount::Repeated)
        return std::nullopt;
    if (now) {
        // The text became TOML: toml11 reads the draft where the value has the field's type; an untouched key
        // may keep a value of another type.
        for (const ConfigKey &key : configKeys) {
            if (count == SaveOracle::KeyCount::EnabledTwice && key.key == u"enabled")
                continue;
            const TomlOracle::Value *is = TomlOracle::find(*now, toQString(key.section), toQString(key.key));
            const bool untouched = !edited.contains(&key);
            // An untouched key passes if its value has another type or still matches the draft as
            // loaded; otherwise it must match the surviving form like an edited key.
            if (untouched && is && (!fits(*is, key) || !SaveOracle::fieldFault(is, key, draft)))
                continue;
            if (auto fault = SaveOracle::fieldFault(is, key, survived))
                return u"the saved text, now TOML, does not read as the draft: " + *fault;
        }
        return std::nullopt;
    }
    // Without a TOML parse the reader itself has to judge the result.
    const ConfigDraft back = read(afterText);
    for (const ConfigKey &key : configKeys) {
        if (count == SaveOracle::KeyCount::EnabledTwice && key.key == u"enabled")
            continue;
        // An edited key must read back in its surviving form; an untouched one may also read
        // exactly as it was loaded, since the save need not have rewritten it.
        if (!equalField(back, survived, key) && (edited.contains(&key) || !equalField(back, draft, key)))
            return u"the saved text reads differently from the draft in " + toQString(key.section) + u'.'
                + toQString(key.key);
    }
    return std::nullopt;
}

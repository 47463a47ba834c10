/*
 * Builds a list of TOML texts from corpora, fixtures, respelled copies of the example and small
 * hand-made forms, and puts each through three separate rounds of saves: the draft as loaded, a
 * fixed edited draft and a randomly edited one. initTestCase() does this up front and keeps
 * drafts, statuses and bytes in m_cases; one Python process then reads the inputs and outputs into
 * m_oracle. The data-driven tests look a case up by index and compare, through check() and
 * checkSaved(). The helpers restate the rules for texts, hotkeys and numbers, so a change in how
 * values are saved must be made here too. The reproducers stand apart: each row saves a file of
 * its own and, unless a refusal is expected, asks Python about it directly.
 */
#include "DraftFields.h"
#include "SaveOracle.h"
#include "TomlCorpus.h"
#include "config/ConfigStore.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

using namespace Qt::StringLiterals;

// Saves real files through ConfigStore and judges the result with Python's tomllib, which reads the file
// the way the dictation tool does, and never with the parser that save() itself consults.

namespace {

// check() holds the save of the loaded draft and the save of the edited draft to this. The save of
// random edits has a rule of its own there, which depends on how the other two went.
enum class Expect {
    Either, // any outcome, reported
    Saved,  // the forms the writer is made for
    Refused // forms the line rules cannot edit
};

// The outcome of one save, with the bytes read from the disk afterwards rather than taken from the
// store. A Run that was never filled has an empty status, so saved() is false for it.
struct Run {
    QString status;
    QString error;
    QByteArray bytes;
    bool saved() const { return status == u"Saved"; }
};

// addCase() fills the input half, up to writerForm, and runSaves() the results; only the corpus
// loop in initTestCase() sets corpusValues. The "Again" runs and reloaded stay empty when the
// first save of their kind was refused, so they mean something only after a check of saved().
struct Case {
    QString group;
    QString name;
    QByteArray input;
    Expect expect = Expect::Either;
    bool writerForm = false; // its managed lines are already spelled as the writer spells them
    ConfigDraft loadedDraft;
    QString loadStatus;
    Run loaded, loadedAgain, reloaded, edited, editedAgain, random;
    ConfigDraft randomDraft; // the loaded draft with some fields edited, chosen by a seed of the case's name
    // Copies made right after the first save of each kind. The config.toml files themselves are
    // saved over again later, and the Python reader runs only once all cases are done, so it needs
    // files that no longer change.
    QString inputFile, loadedFile, editedFile, randomFile;
    QJsonObject corpusValues; // what the corpus's JSON file beside it says the text holds
};

// The marker keeps a file that cannot be opened apart from an empty one, and it shows up in a
// failed comparison instead of passing as empty content.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The QFile closes when the function returns, which flushes the bytes, so a ConfigStore made on
// the next line sees the whole text.
bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Called once to make the save and again in check() to work out what must be read back, so it has
// to return the same values each time. Most texts hold something a naive writer would break on:
// quotes, a hash, a backslash, brackets, control characters or letters beyond ASCII.
ConfigDraft editedDraft()
{
    ConfigDraft d;
    d.hotkeyMode = u"it's \"quoted\" # not a comment \\ end"_s;
    d.trigger = u" ctrl+\\ ,shift+super,, alt+'x' ,"_s;
    d.cancel = QString();
    d.modelSize = u"large-v3"_s;
    d.modelDevice = u"cuda\t0"_s;
    // Both control characters are expected to vanish, leaving int8, while the tab in modelDevice
    // above is expected to stay.
    d.computeType = u"int8\x01\x1f"_s;
    d.language = u"de = ünïcödé 🎙 [x]"_s;
    d.autoPaste = false;
    d.copyToClipboard = false;
    d.outputMethod = u"clipboard"_s;
    d.endingAction = u"enter#1"_s;
    d.vadEnabled = false;
    // Written with two decimals, so 0.33 is what must be read back.
    d.vadThreshold = 0.333;
    d.muteOtherApps = true;
    d.feedbackEnabled = false;
    d.feedbackVolume = 1;
    d.trayEnabled = false;
    // The line feed counts as a control character too, so debugverbose is expected.
    d.logLevel = u"debug\nverbose"_s;
    return d;
}

// Some fields of a draft given values from pools of forms that are easy to get wrong, the same ones for the
// same seed.
ConfigDraft randomlyEdited(ConfigDraft draft, quint32 seed)
{
    static const QStringList texts{u""_s,
                                   u"small.en"_s,
                                   u"it's"_s,
                                   u"a#b"_s,
                                   u"\"q\" = 'r'"_s,
                                   u"back\\"_s,
                                   u"\u00FCn\u00EF \U0001F399"_s,
                                   u"'''"_s,
                                   u"\"\"\""_s,
                                   u"tab\there"_s,
                                   u"ctl\x01"_s,
                                   u"[x]"_s,
                                   u"\uFEFFbom"_s};
    static const QStringList hotkeys{u""_s,        u"shift+super"_s, u"ctrl+,, esc"_s, u" a , ,b "_s,
                                     u"alt+'x'"_s, u","_s,           u"f9, f10"_s,     u"\"q\""_s};
    // 0.333, 12345.678 and 0.005 change when cut to two decimals, to 0.33, 12345.68 and 0.01. 1e16
    // lies past the limit of 1e15 in twoDecimals() and has to survive as it is.
    static const double numbers[] = {0, 0.5, 0.333, -1.25, 1e16, 12345.678, 0.005};
    QRandomGenerator random(seed);
    for (const ConfigKey &row : configKeys) {
        // About half the keys are left alone, so one save mixes edited and untouched fields. The
        // draws follow the order of configKeys, so a reordered or longer table gives other edits
        // for the same seed.
        if (random.bounded(2) == 0)
            continue;
        // Each row holds a pointer to a member of the draft, and its type picks the kind of edit.
        // A flag is inverted and so really changes, but a text or number drawn from a pool may
        // equal the old value; checkSaved() therefore compares the fields instead of trusting that
        // a picked one was edited.
        std::visit(
            [&](auto field) {
                using T = std::decay_t<decltype(ConfigDraft().*field)>;
                if constexpr (std::is_same_v<T, QString>) {
                    const QStringList &pool = row.form == ValueForm::HotkeyList ? hotkeys : texts;
                    draft.*field = pool[random.bounded(int(pool.size()))];
                } else if constexpr (std::is_same_v<T, bool>) {
                    draft.*field = !(draft.*field);
                } else {
                    draft.*field = numbers[random.bounded(int(std::size(numbers)))];
                }
            },
            row.field);
    }
    return draft;
}

// Mirrors what is expected of an edited text: characters below 0x20 and 0x7f are dropped, the tab
// is kept. An unedited text is held to another rule, in keptValue().
QString withoutControls(QString s)
{
    s.removeIf([](QChar c) { return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f; });
    return s;
}

// The hotkeys of a one-text list: cut at the commas that are not the comma key (one right after a "+", or one
// standing alone), each piece trimmed, empty ones dropped.
QStringList hotkeyPieces(const QString &list)
{
    // Without this case a lone comma would be cut into two empty pieces and give no hotkey at all.
    if (list.trimmed() == u",")
        return {u","_s};
    QStringList items;
    qsizetype from = 0;
    // Runs one past the last character, so that the end of the text closes the last piece just as
    // a comma does.
    for (qsizetype i = 0; i <= list.size(); ++i) {
        // In "ctrl+,, esc" the comma at index 5 follows the plus and belongs to the hotkey. The
        // one at index 6 follows a comma and cuts, which gives "ctrl+," and then "esc".
        if (i < list.size() && (list[i] != u',' || (i > 0 && list[i - 1] == u'+')))
            continue;
        const QString piece = list.mid(from, i - from).trimmed();
        if (!piece.isEmpty())
            items << piece;
        from = i + 1;
    }
    return items;
}

// For edited lists only: the controls go before the cutting, so a piece made of nothing else is
// empty and is dropped. Lists that were read and not edited go through hotkeyPieces() alone and
// keep them.
QStringList hotkeyItems(const QString &list)
{
    return hotkeyPieces(withoutControls(list));
}

// The number that "%.2f" in the C locale spells, read back; from 1e15 on the writer keeps the number itself.
double twoDecimals(double v)
{
    // Infinity and not-a-number have no two-decimal form, so they pass through with the large
    // values.
    if (!std::isfinite(v) || std::fabs(v) >= 1e15)
        return v;
    // to_chars writes no closing null, so the end pointer bounds the reading below. Both calls
    // ignore the locale. For 0.333 the buffer holds 0.33, and the double nearest to that is the
    // result.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2).ptr;
    double read = 0;
    std::from_chars(buffer, end, read);
    return read;
}

double numberOf(const QString &text)
{
    if (text == u"nan")
        return std::nan("");
    if (text == u"inf")
        return INFINITY;
    if (text == u"-inf")
        return -INFINITY;
    return text.toDouble();
}

// The shape in which the Python reader and the corpus JSON give a scalar: its type, and its value
// as text. As text, a number loses nothing on the way through JSON.
QJsonObject tagged(const char *type, const QString &value)
{
    return {{u"type"_s, QString::fromLatin1(type)}, {u"value"_s, value}};
}

QJsonArray taggedStrings(const QStringList &items)
{
    QJsonArray array;
    for (const QString &item : items)
        array.append(tagged("string", item));
    return array;
}

// What tomllib must read for one managed key after a save of the draft.
QJsonValue writtenValue(const ConfigKey &row, const ConfigDraft &draft)
{
    // The form of a row and the member type behind its field must agree. std::get throws when they
    // do not, so a wrong row in the table ends the test rather than being compared wrongly.
    switch (row.form) {
    case ValueForm::String:
        return tagged("string", withoutControls(draft.*std::get<QString ConfigDraft::*>(row.field)));
    case ValueForm::HotkeyList:
        return taggedStrings(hotkeyItems(draft.*std::get<QString ConfigDraft::*>(row.field)));
    case ValueForm::Flag:
        return tagged("bool", draft.*std::get<bool ConfigDraft::*>(row.field) ? u"true"_s : u"false"_s);
    case ValueForm::Number:
        // Seventeen significant digits bring back the same double. The text may look odd,
        // 0.33000000000000002 for 0.33, but sameTagged() compares floats as numbers and not as
        // spelled.
        return tagged("float", QString::number(twoDecimals(draft.*std::get<double ConfigDraft::*>(row.field)), 'g', 17));
    }
    return {};
}

// What an untouched managed key must read after a save, from what it read before: a value of another type
// than its field's stays as it was.
std::optional<QJsonValue> keptValue(const ConfigKey &row, const QJsonValue &old)
{
    // An array carries no tag of its own, so type and value are empty for one. The branches below
    // rely on that and ask isArray() separately.
    const QString type = old.toObject().value(u"type").toString();
    const QString value = old.toObject().value(u"value").toString();
    switch (row.form) {
    case ValueForm::String:
        // Control characters included: an unedited text is written with them as escapes.
        if (type == u"string")
            return tagged("string", value);
        return old;
    case ValueForm::HotkeyList: {
        // One string of hotkeys is expected to turn into an array: "shift+super, esc" becomes two
        // items. It is cut without removing control characters, unlike an edited list.
        if (type == u"string")
            return taggedStrings(hotkeyPieces(value));
        if (!old.isArray())
            return old;
        // An array of strings is written with its items as read, whether the one-text form carries them or not,
        // control characters included.
        QStringList items;
        for (const QJsonValue &item : old.toArray()) {
            // One item that is not a string makes the whole array foreign to the field, so the old
            // value has to come back untouched.
            if (item.toObject().value(u"type").toString() != u"string")
                return old;
            items << item.toObject().value(u"value").toString();
        }
        return taggedStrings(items);
    }
    // Both cases give the old value: a boolean reads the same after a save, and anything else is
    // not the writer's to change.
    case ValueForm::Flag:
        return old;
    case ValueForm::Number:
        // An integer is expected to come back as a float, so volume = 1 reads as a float of value
        // 1 after the save. That is the one change of type allowed for a number.
        if (type == u"float" || type == u"integer")
            return tagged("float", QString::number(twoDecimals(numberOf(value)), 'g', 17));
        return old;
    }
    return std::nullopt;
}

// What the reader must give for a managed key of a valid text, from what tomllib reads for it; nothing when
// TOML gives no value of the field's type, so that the line rules decide.
std::optional<QString> tomlField(const ConfigKey &row, const QJsonValue &value)
{
    // The result is in the one-text form of fieldText(), since the caller compares the two as
    // strings. An empty optional means the value is not judged, which is not the same as an empty
    // text.
    const QString type = value.toObject().value(u"type").toString();
    const QString text = value.toObject().value(u"value").toString();
    switch (row.form) {
    case ValueForm::String:
        return type == u"string" ? std::optional(text) : std::nullopt;
    case ValueForm::HotkeyList: {
        // Cutting and joining again evens out blanks and line breaks, so a string holding a line
        // break, shift+super, a comma and esc gives "shift+super, esc".
        if (type == u"string")
            return hotkeyPieces(text).join(u", ");
        if (!value.isArray())
            return std::nullopt;
        QStringList items;
        for (const QJsonValue &item : value.toArray()) {
            if (item.toObject().value(u"type").toString() != u"string")
                return std::nullopt;
            // Items of an array are trimmed but not cut at their commas, so 'a, b' and ' c' give
            // the text "a, b, c". Going back from that text would give three items, which is why
            // keptValue() works from the array instead.
            const QString trimmed = item.toObject().value(u"value").toString().trimmed();
            if (!trimmed.isEmpty())
                items << trimmed;
        }
        return items.join(u", ");
    }
    case ValueForm::Flag:
        return type == u"bool" ? std::optional(text) : std::nullopt;
    case ValueForm::Number:
        if (type != u"float" && type != u"integer")
            return std::nullopt;
        // The shortest spelling that reads back as the same number, whatever the file used: 5e-1
        // gives 0.5 and the integer 0o7, read as 7, gives 7.
        return QString::number(numberOf(text), 'g', QLocale::FloatingPointShortest);
    }
    return std::nullopt;
}

// Floats are compared by value, because 1000.0 and 1000 are the same number spelled twice, and two
// not-a-numbers count as equal, which == would deny. Everything else needs equal tags and equal
// text, so an integer 1 does not pass for a float 1. Arrays have no tag and take that strict path.
bool sameTagged(const QJsonValue &actual, const QJsonValue &expected)
{
    const QJsonObject a = actual.toObject();
    const QJsonObject e = expected.toObject();
    if (e.value(u"type").toString() == u"float" && a.value(u"type").toString() == u"float") {
        const double x = numberOf(a.value(u"value").toString());
        const double y = numberOf(e.value(u"value").toString());
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    return actual == expected;
}

// A missing table, a missing key and a section that is not a table all end as Undefined, because
// toObject() of anything else is an empty object. Callers test for that instead of looking for
// each case.
QJsonValue managedValue(const QJsonObject &root, const ConfigKey &row)
{
    return root.value(toQString(row.section)).toObject().value(toQString(row.key));
}

// Works on its own copy and takes the managed keys out one by one. A section left empty goes as
// well, so a table that a save had to add for managed keys does not count as a change, nor does a
// bare header that was there before.
QJsonObject unmanaged(QJsonObject root)
{
    for (const ConfigKey &row : configKeys) {
        const QString section = toQString(row.section);
        if (!root.value(section).isObject())
            continue;
        QJsonObject table = root.value(section).toObject();
        table.remove(toQString(row.key));
        if (table.isEmpty())
            root.remove(section);
        else
            root.insert(section, table);
    }
    return root;
}

// A JSON document holds an array or an object at its top, so a plain value is wrapped and appears
// in messages inside square brackets.
QString shown(const QJsonValue &v)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

// Each CRLF holds exactly one line feed, so equal counts mean that none stands alone. A text
// without a line break gives false, which exempts it from the check on line endings.
bool allCrlf(const QByteArray &bytes)
{
    return bytes.contains('\n') && bytes.count('\n') == bytes.count("\r\n");
}

// --- Variants of the example, one per form that TOML allows ---------------------------------------

const QStringList managedSections{u"hotkeys"_s,  u"model"_s, u"output"_s, u"audio"_s,
                                  u"feedback"_s, u"tray"_s,  u"daemon"_s};

// Applies fn to each managed key line of the example (plain headers, "key = value").
QString mapKeyLines(const QString &text,
                    const std::function<QString(const QString &, const QString &, const QString &, const QString &)> &fn)
{
    static const QRegularExpression header(uR"(^\[([A-Za-z_.]+)\]$)"_s);
    static const QRegularExpression keyLine(uR"(^([a-z_]+) = (.*)$)"_s);
    QStringList lines = text.split(u'\n');
    QString section;
    for (QString &line : lines) {
        if (const auto h = header.match(line); h.hasMatch()) {
            // Headers of unmanaged tables are remembered too, so a key there that shares its name
            // with a managed one is not rewritten.
            section = h.captured(1);
            continue;
        }
        const auto k = keyLine.match(line);
        if (!k.hasMatch())
            continue;
        // Section and key have to match the same row of the table. fn may return several lines:
        // they stay one element of the list, so the loop does not look at them again, and the join
        // at the end puts them in place.
        const bool managed = std::any_of(configKeys.begin(), configKeys.end(), [&](const ConfigKey &row) {
            return toQString(row.section) == section && toQString(row.key) == k.captured(1);
        });
        if (managed)
            line = fn(section, k.captured(1), k.captured(2), line);
    }
    return lines.join(u'\n');
}

// Replaces only a line that is exactly the bracketed name, so a header with blanks, a comment or a
// subtable in it is left alone.
QString mapHeaders(const QString &text, const std::function<QString(const QString &)> &fn)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        for (const QString &s : managedSections) {
            if (line == u'[' + s + u']')
                line = fn(s);
        }
    }
    return lines.join(u'\n');
}

// Swaps the spelling of each single-quoted string and copies what lies between, so the brackets
// and commas of an array stay. Given "[ 'a', 'b' ]" and a function that adds double quotes, it
// returns [ "a", "b" ]. Values without quotes, such as true or 0.5, come back unchanged.
QString valueAs(const QString &value, const std::function<QString(const QString &)> &string)
{
    static const QRegularExpression literal(uR"('([^']*)')"_s);
    QString out;
    qsizetype last = 0;
    for (auto it = literal.globalMatch(value); it.hasNext();) {
        const auto m = it.next();
        out += value.mid(last, m.capturedStart() - last) + string(m.captured(1));
        last = m.capturedEnd();
    }
    return out + value.mid(last);
}

QString removeBlock(const QString &text, const QString &section)
{
    QStringList kept;
    bool inside = false;
    for (const QString &line : text.split(u'\n')) {
        // A line that begins with a bracket opens or closes the block, and anything up to the next
        // such line goes with it, comments and blank lines included. This needs arrays that do not
        // start a line with a bracket.
        if (line.startsWith(u'['))
            inside = line == u'[' + section + u']';
        if (!inside)
            kept << line;
    }
    return kept.join(u'\n');
}

// Looks at the name alone, so the key goes from each table that has it, managed or not. Only lines
// spelled "key = " from the first column match; indented ones and comments stay.
QString removeKeys(const QString &text, const QStringList &keys)
{
    QStringList kept;
    for (const QString &line : text.split(u'\n')) {
        const QString key = line.section(u' ', 0, 0);
        if (!(keys.contains(key) && line.startsWith(key + u" = ")))
            kept << line;
    }
    return kept.join(u'\n');
}

// One respelling of the example. make() gets the text with plain line feeds and a line break at
// its end. writerForm is the strict promise: an unedited save must give the made bytes back
// exactly, so it may be true only where the managed values keep the writer's spelling.
struct Variant {
    const char *name;
    Expect expect;
    bool writerForm;
    std::function<QByteArray(const QString &)> make;
};

QByteArray lf(const QString &s)
{
    return s.toUtf8();
}

// Expects plain line feeds, as an existing CRLF would get a second carriage return. For that
// reason it is applied last, after the edits to lines.
QByteArray crlf(const QString &s)
{
    QString t = s;
    return t.replace(u"\n"_s, u"\r\n"_s).toUtf8();
}

// Works on encoded bytes and goes outermost, since the mark has to be the very first thing in the
// file.
QByteArray bom(const QByteArray &bytes)
{
    return QByteArray("\xEF\xBB\xBF") + bytes;
}

std::vector<Variant> exampleVariants()
{
    // Small adapters that turn a rewriting function for key lines, headers or quoted strings into
    // one for the whole text. They capture fn by value, because the functions they return are
    // called long after the adapter itself has ended.
    const auto keys = [](auto fn) { return [fn](const QString &t) { return lf(mapKeyLines(t, fn)); }; };
    const auto headers = [](auto fn) { return [fn](const QString &t) { return lf(mapHeaders(t, fn)); }; };
    const auto strings = [](auto fn) {
        return [fn](const QString &t) {
            return lf(mapKeyLines(t,
                                  [&](const QString &, const QString &key, const QString &value,
                                      const QString &) -> QString { return key + u" = " + valueAs(value, fn); }));
        };
    };
    return {
        {"as committed", Expect::Saved, true, [](const QString &t) { return lf(t); }},
        {"CRLF line endings", Expect::Saved, true, [](const QString &t) { return crlf(t); }},
        {"byte-order mark", Expect::Saved, true, [](const QString &t) { return bom(lf(t)); }},
        {"byte-order mark and CRLF", Expect::Saved, true, [](const QString &t) { return bom(crlf(t)); }},
        {"no final line break", Expect::Saved, true, [](const QString &t) { return lf(t.chopped(1)); }},
        {"spaced headers", Expect::Saved, true, headers([](const QString &s) -> QString { return u"[ " + s + u" ]"; })},
        {"tab-spaced headers", Expect::Saved, true,
         headers([](const QString &s) -> QString { return u"[\t" + s + u"\t]"; })},
        {"double-quoted headers", Expect::Saved, true,
         headers([](const QString &s) -> QString { return u"[\"" + s + u"\"]"; })},
        {"single-quoted headers", Expect::Saved, true,
         headers([](const QString &s) -> QString { return u"[ '" + s + u"' ]"; })},
        {"commented headers", Expect::Saved, true,
         headers([](const QString &s) -> QString { return u'[' + s + u"] # " + s + u" settings"; })},
        {"commented headers without space", Expect::Saved, true,
         headers([](const QString &s) -> QString { return u'[' + s + u"]#x"; })},
        {"indented keys", Expect::Saved, true,
         keys([](const QString &, const QString &, const QString &, const QString &line) -> QString {
             return u"    " + line;
         })},
        {"tab-indented keys", Expect::Saved, true,
         keys([](const QString &, const QString &, const QString &, const QString &line) -> QString {
             return u"\t" + line;
         })},
        {"double-quoted keys", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &) -> QString {
             return u'"' + key + u"\" = " + value;
         })},
        {"single-quoted keys", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &) -> QString {
             return u'\'' + key + u"' = " + value;
         })},
        {"tight spacing", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &) -> QString {
             return key + u'=' + value;
         })},
        {"wide spacing", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &) -> QString {
             return key + u"   =\t" + value + u"  ";
         })},
        {"comments after values", Expect::Saved, false,
         keys([](const QString &, const QString &, const QString &, const QString &line) -> QString {
             // The comment holds a bracketed word and an equals sign, so a reader that looks for
             // headers or keys without first finding the comment goes wrong.
             return line + u"  # mine, [x] = y";
         })},
        {"basic strings", Expect::Saved, false, strings([](const QString &s) -> QString { return u'"' + s + u'"'; })},
        {"basic strings with escapes", Expect::Saved, false, strings([](const QString &s) -> QString {
             return u'"' + QString(s).replace(u"_"_s, u"\\u005f"_s).replace(u"+"_s, u"\\u002b"_s) + u'"';
         })},
        {"multi-line basic strings", Expect::Saved, false,
         strings([](const QString &s) -> QString { return u"\"\"\"" + s + u"\"\"\""; })},
        {"multi-line literal strings", Expect::Saved, false,
         strings([](const QString &s) -> QString { return u"'''" + s + u"'''"; })},
        {"strings over several lines", Expect::Saved, false,
         strings([](const QString &s) -> QString { return u"\"\"\"\n" + s + u"\\\n   \"\"\""; })},
        {"arrays without padding", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &line) -> QString {
             // Drops the opening bracket with its blank and the blank with its closing bracket,
             // two characters at each end. "[ 'f9' ]" has 8, so 4 are kept from index 2 and the
             // result is ['f9']. It depends on the padding in the example.
             return value.startsWith(u'[') ? key + u" = [" + value.mid(2, value.size() - 4) + u']' : line;
         })},
        {"arrays with trailing comma", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &line) -> QString {
             return value.startsWith(u'[') ? key + u" = [" + value.mid(2, value.size() - 4) + u",]" : line;
         })},
        {"multi-line arrays", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &line) -> QString {
             // Adds an item of its own as well, 'ctrl+[', so that a bracket inside a string stands
             // next to comments inside the array. Counting brackets without regard to strings
             // would miss the end of this value.
             return value.startsWith(u'[')
                 ? key + u" = [\n    # the first\n    " + value.mid(2, value.size() - 4) + u",\n    'ctrl+[', # more\n]"
                 : line;
         })},
        {"hotkeys as strings", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &line) -> QString {
             // Takes three characters off each end, bracket, blank and quote, so "[ 'f9' ]"
             // becomes the plain string "f9". The save is then expected to write an array, as
             // keptValue() says.
             return value.startsWith(u'[') ? key + u" = \"" + value.mid(3, value.size() - 6) + u'"' : line;
         })},
        {"numbers in other forms", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &, const QString &line) -> QString {
             // An exponent for 0.5, and below it a signed integer where the field is a float.
             // Neither is the writer's spelling, and the second also has to change its type when
             // saved.
             if (key == u"vad_threshold")
                 return u"vad_threshold = 5e-1"_s;
             if (key == u"volume")
                 return u"volume = +1"_s;
             return line;
         })},
        {"no blank lines", Expect::Saved, true,
         [](const QString &t) { return lf(QString(t).replace(QRegularExpression(u"\n\n+"_s), u"\n"_s)); }},
        {"more blank lines", Expect::Saved, true,
         [](const QString &t) { return lf(QString(t).replace(u"\n"_s, u"\n\n"_s)); }},
        {"missing keys", Expect::Saved, false,
         [](const QString &t) {
             // The removed keys lie in several tables. A save has to add each of them, because
             // checkSaved() looks for a value for each managed key even when the file had none.
             return lf(removeKeys(
                 t, {u"cancel"_s, u"language"_s, u"ending_action"_s, u"mute_other_apps"_s, u"volume"_s, u"log_level"_s}));
         }},
        {"missing keys, CRLF", Expect::Saved, false,
         [](const QString &t) {
             // The keys go before the line endings are changed, and the lines a save puts in their
             // place must end in CRLF like the others, which check() makes sure of.
             const QStringList keys{u"mode"_s, u"method"_s, u"enabled"_s};
             return crlf(removeKeys(t, keys));
         }},
        {"missing sections", Expect::Saved, false,
         [](const QString &t) {
             // Here the headers are gone as well, so the save has to make the tables before it can
             // put keys in them.
             return lf(removeBlock(removeBlock(removeBlock(t, u"tray"_s), u"audio"_s), u"hotkeys"_s));
         }},
        {"sections in another order", Expect::Saved, true,
         [](const QString &t) {
             // Moves the slice from [daemon] up to [history] to the front. Both headers have to be
             // in the example, in this order, or the positions are of no use.
             const qsizetype at = t.indexOf(u"[daemon]");
             const qsizetype end = t.indexOf(u"[history]");
             return lf(t.mid(at, end - at) + t.left(at) + t.mid(end));
         }},
        {"everything at once", Expect::Saved, false,
         [](const QString &t) {
             QString s = mapHeaders(t, [](const QString &h) -> QString { return u"[ \"" + h + u"\" ] # " + h; });
             s = mapKeyLines(s, [](const QString &, const QString &key, const QString &value, const QString &) -> QString {
                 return u"  \"" + key + u"\" = "
                     + valueAs(value, [](const QString &v) -> QString { return u'"' + v + u'"'; }) + u" # was " + key;
             });
             return bom(crlf(s));
         }},
        {"mixed line endings", Expect::Saved, false,
         [](const QString &t) {
             QStringList lines = t.split(u'\n');
             // Alternate lines get a carriage return, beginning with the first. The last element
             // is left out because it is what follows the final line break and not a line that
             // ends in one.
             for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
                 lines[i] += u'\r';
             // With one key gone, a save also has to add a line to a file that has no single kind
             // of line ending.
             return lf(removeKeys(lines.join(u'\n'), {u"cancel"_s}));
         }},
        {"escape sequences", Expect::Saved, false,
         keys([](const QString &, const QString &key, const QString &, const QString &line) -> QString {
             // Decodes to a text with a tab, a backslash, quotes, a line feed and a backspace. In
             // an unedited save the control characters have to survive, unlike in an edited text.
             if (key == u"mode")
                 return uR"(mode = "push\tto\\talk \"x\" \u00e9\U0001F399\n\b")"_s;
             // The last item holds a comma inside one hotkey. The one-text form would split it in
             // two, so an unedited save must keep the items as they were read.
             if (key == u"trigger")
                 return uR"(trigger = [ "ctrl+\\", "alt+\"", "\u0027", "a,b" ])"_s;
             return line;
         })},
        {"escapes in quoted keys", Expect::Either, false,
         keys([](const QString &, const QString &key, const QString &value, const QString &) -> QString {
             return u"\"" + QString(key).replace(u"_"_s, u"\\u005f"_s) + u"\" = " + value;
         })},
        {"dotted keys", Expect::Saved, false,
         [](const QString &t) {
             // TOML does not let a header open a table that dotted keys have already defined, so
             // the block goes first. The dotted lines stand at the front because after a header
             // they would belong to that table.
             QString s = removeBlock(t, u"hotkeys"_s);
             return lf(u"hotkeys.mode = 'toggle'\nhotkeys.trigger = [ 'f9' ]\n\n"_s + s);
         }},
        {"inline table", Expect::Saved, false,
         [](const QString &t) { return lf(u"tray = { enabled = false }\n"_s + removeBlock(t, u"tray"_s)); }},
        {"array of tables", Expect::Refused, false,
         [](const QString &t) { return lf(QString(t).replace(u"[daemon]"_s, u"[[daemon]]"_s)); }},
    };
}

// Small texts, each in one form that is easy to misread line by line.
const std::vector<std::pair<const char *, const char *>> smallForms{
    {"literal strings ending in apostrophes", "[hotkeys]\nmode = '''a'''''\ntrigger = [ '''x''y''' ]\n"},
    {"basic strings ending in quotes", "[hotkeys]\nmode = \"\"\"a\"\"\"\"\ncancel = [ \"\"\"b\\\"\"\"\"\" ]\n"},
    {"indented header with trailing blanks", "  [hotkeys]  \nmode = 'x'\n"},
    {"nested array for hotkeys", "[hotkeys]\ntrigger = [['a'], 'b']\n"},
    {"triple quote inside a comment", "[hotkeys]\nmode = 'x' # ''' not a string\nnext = 1\n"},
    {"header-like lines inside a managed string",
     "[hotkeys]\nmode = \"\"\"\n[model]\nsize = 'y'\n\"\"\"\n[model]\nsize = 'z'\n"},
    {"array with comments and brackets in them", "[hotkeys]\ntrigger = [ # c ]\n 'a', # ]\n 'b' ] # x\n"},
    {"some lines CRLF", "[hotkeys]\nmode = 'a'\r\n[model]\nsize = 'b'\r\n"},
    {"escapes then a comment", "[model]\nsize = \"\\u00e9\\\\\" # c\n"},
    {"quoted keys with tabs", "[hotkeys]\n\"mode\"\t=\t'x'\n[\"model\" ]\n'size'='y'\n"},
    {"escaped header name", "[\"hot\\u006beys\"]\nmode = 'x'\n"},
    {"hotkeys in a multi-line string", "[hotkeys]\ntrigger = '''\nshift+super, esc'''\n"},
    {"signed zero and exponent", "[audio]\nvad_threshold = -0.0\n[feedback]\nvolume = 1e3\n"},
    {"infinity and not-a-number", "[audio]\nvad_threshold = inf\n[feedback]\nvolume = nan\n"},
    {"no blanks around = and #", "[output]\nauto_paste=true#c\n"},
    {"byte-order mark and CRLF, small", "\xEF\xBB\xBF[tray]\r\nenabled = false\r\n"},
    {"trailing comments and blank lines", "[hotkeys]\nmode = 'x'\n\n# tail comment\n\n[model] # m\n# c\n"},
    {"a fake table inside an unmanaged string",
     "a = \"\"\"\n[hotkeys]\nmode = 'fake'\n\"\"\"\n[hotkeys]\nmode = 'real'\n"},
};

} // namespace

// The test rows carry only an index, so m_cases has to be complete before the first data function
// runs. Qt Test calls initTestCase() ahead of those, and that is where the list is built.
class TestRoundTrip : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    // A position here is both the name of the case's working folder and the number in its test
    // row, so the list must not be reordered or shortened once initTestCase() has run the saves.
    std::vector<Case> m_cases;
    // Keyed by the file's path as the Python script repeats it. Lookups use at(), which throws for
    // a path that was not read instead of giving an empty result that would pass as an invalid
    // file.
    std::map<QString, QJsonObject> m_oracle;
    QList<TomlCorpus> m_corpora;

    // Runs nothing yet. The corpus loop attaches the JSON values to the last element straight
    // after the call, so the case has to go to the end of the list.
    void addCase(const QString &group, const QString &name, const QByteArray &input, Expect expect, bool writerForm)
    {
        Case c;
        c.group = group;
        c.name = name;
        c.input = input;
        c.expect = expect;
        c.writerForm = writerForm;
        m_cases.push_back(std::move(c));
    }

    // Each round gets its own config.toml with the original text, since a save writes over the
    // file and would otherwise hand its output to the next round. Nothing is judged here; the
    // outcomes are only recorded, for check() to look at later.
    void runSaves(Case &c, const QString &dir)
    {
        QDir().mkpath(dir + u"/loaded");
        QDir().mkpath(dir + u"/edited");
        c.inputFile = dir + u"/input.toml";
        put(c.inputFile, c.input);

        const QString loadedPath = dir + u"/loaded/config.toml";
        put(loadedPath, c.input);
        ConfigStore store(loadedPath);
        c.loadStatus = store.status();
        c.loadedDraft = store.draft();
        // Reads the file back after a refused save too, which is how check() can tell that a
        // refusal left the text alone.
        const auto saveInto = [](ConfigStore &s, const QString &path) {
            s.save();
            return Run{s.status(), s.errorMessage().value_or(QString()), contents(path)};
        };
        c.loaded = saveInto(store, loadedPath);
        c.loadedFile = dir + u"/loaded.toml";
        put(c.loadedFile, c.loaded.bytes);
        if (c.loaded.saved()) {
            // Two ways of saving again: first with the store that has just saved, then with a new
            // one that has to read the output first. The second also catches a text that the
            // writer can make but the reader takes differently.
            c.loadedAgain = saveInto(store, loadedPath);
            ConfigStore fresh(loadedPath);
            c.reloaded = saveInto(fresh, loadedPath);
        }

        const QString editedPath = dir + u"/edited/config.toml";
        put(editedPath, c.input);
        ConfigStore editing(editedPath);
        editing.setDraft(editedDraft());
        c.edited = saveInto(editing, editedPath);
        c.editedFile = dir + u"/edited.toml";
        put(c.editedFile, c.edited.bytes);
        if (c.edited.saved())
            c.editedAgain = saveInto(editing, editedPath);

        const QString randomPath = dir + u"/random/config.toml";
        QDir().mkpath(dir + u"/random");
        put(randomPath, c.input);
        ConfigStore randomStore(randomPath);
        // Starts from what was loaded, so the fields that are not picked count as unedited and
        // their old text must survive. The group is part of the hashed name, which sets equal
        // names in two groups apart.
        c.randomDraft = randomlyEdited(randomStore.draft(), quint32(qHash(c.group + u'/' + c.name, 20270103u)));
        randomStore.setDraft(c.randomDraft);
        c.random = saveInto(randomStore, randomPath);
        c.randomFile = dir + u"/random.toml";
        put(c.randomFile, c.random.bytes);
    }

    // tomllib's reading of each file, in order.
    static QJsonArray oracle(const QStringList &files)
    {
        QString python = u"/usr/bin/python3"_s;
        if (!QFileInfo(python).isExecutable())
            python = QStandardPaths::findExecutable(u"python3"_s);
        QProcess process;
        process.start(python, {QStringLiteral(MURMEX_SOURCE_DIR "/tests/config/toml_oracle.py")});
        if (!process.waitForStarted())
            return {};
        // The script gets one path per line. Closing the channel tells it that the list has ended;
        // without that, a reader that waits for the end of its input would never finish.
        process.write(files.join(u'\n').toUtf8() + '\n');
        process.closeWriteChannel();
        if (!process.waitForFinished(240000) || process.exitCode() != 0)
            return {};
        return QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    }

    // One process reads the files of all cases, four for each, which saves starting Python for
    // each of them. A missing interpreter, a script that fails and an answer that is not an array
    // each have their own message, because without these readings no case can be judged.
    void readWithOracle()
    {
        QString python = u"/usr/bin/python3"_s;
        if (!QFileInfo(python).isExecutable())
            python = QStandardPaths::findExecutable(u"python3"_s);
        QVERIFY2(!python.isEmpty(), "python3 is needed to read the saved files with tomllib");
        QStringList files;
        for (const Case &c : m_cases)
            files << c.inputFile << c.loadedFile << c.editedFile << c.randomFile;
        QProcess oracle;
        oracle.start(python, {QStringLiteral(MURMEX_SOURCE_DIR "/tests/config/toml_oracle.py")});
        QVERIFY(oracle.waitForStarted());
        oracle.write(files.join(u'\n').toUtf8() + '\n');
        oracle.closeWriteChannel();
        QVERIFY(oracle.waitForFinished(240000));
        QVERIFY2(oracle.exitCode() == 0, oracle.readAllStandardError().constData());
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(oracle.readAllStandardOutput(), &error);
        QVERIFY2(doc.isArray(), qPrintable(error.errorString()));
        for (const QJsonValue &entry : doc.array())
            m_oracle[entry.toObject().value(u"file").toString()] = entry.toObject();
        // The map holds one entry per path, so a file the script skipped or gave twice makes the
        // count too small and is caught here.
        QCOMPARE(m_oracle.size(), std::size_t(files.size()));
    }

    // The row shows the case's name but carries its position in m_cases, which lets one check()
    // serve all four groups.
    void addRows(const QString &group)
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < m_cases.size(); ++i) {
            if (m_cases[i].group == group)
                QTest::newRow(qPrintable(m_cases[i].name)) << int(i);
        }
    }

    // (a) valid TOML, (b) unmanaged keys unchanged, (c) managed keys read back as written.
    void checkSaved(const Case &c, const QString &file, const ConfigDraft &draft, const QString &what, bool loaded = false)
    {
        const QJsonObject before = m_oracle.at(c.inputFile);
        const QJsonObject after = m_oracle.at(file);
        QVERIFY2(after.value(u"valid").toBool(),
                 qPrintable(what + u": the saved file is not valid TOML: " + after.value(u"error").toString()));
        // A corpus text may be one that this tomllib does not accept. There is then no earlier
        // reading to compare with, and only the managed keys are judged.
        if (before.value(u"valid").toBool()) {
            const QJsonObject oldKeys = unmanaged(before.value(u"value").toObject());
            const QJsonObject newKeys = unmanaged(after.value(u"value").toObject());
            QVERIFY2(oldKeys == newKeys,
                     qPrintable(what + u": keys the program does not manage changed:\n" + shown(oldKeys) + u"\n"
                                + shown(newKeys)));
        }
        const QJsonObject root = after.value(u"value").toObject();
        for (const ConfigKey &row : configKeys) {
            const QJsonValue actual = managedValue(root, row);
            const QJsonValue expected = writtenValue(row, draft);
            // An unedited hotkey array keeps its items as read, an unedited text its control characters.
            const QJsonValue old = managedValue(before.value(u"value").toObject(), row);
            // For the loaded draft no field counts as edited. For the others the draft is compared
            // with what was loaded, so an edit that happens to set the old value again falls under
            // the rule for unedited fields.
            const bool unedited = loaded || sameField(draft, c.loadedDraft, row);
            // A key that was absent has nothing to keep, so it must read exactly as the draft
            // says.
            const std::optional<QJsonValue> kept = unedited && !old.isUndefined() ? keptValue(row, old) : std::nullopt;
            // Either reading passes for an unedited field: the draft's value in the writer's form,
            // or what stood in the file before. The check marked (f) in check() is the stricter
            // one and takes the second alone.
            QVERIFY2(sameTagged(actual, expected) || (kept && sameTagged(actual, *kept)),
                     qPrintable(u"%1: %2.%3 reads %4, written %5"_s.arg(what, toQString(row.section), toQString(row.key),
                                                                        shown(actual), shown(expected))));
        }
    }

    void check(int index)
    {
        const Case &c = m_cases[std::size_t(index)];
        // Refusals belong to saving: each case has to load, even one in a form that a save will
        // not edit.
        QCOMPARE(c.loadStatus, u"Loaded config.toml");
        const QJsonObject before = m_oracle.at(c.inputFile);
        // The inputs written or derived here must be valid, or the checks below that depend on a
        // valid text would be skipped without a word.
        if (c.group != u"corpus")
            QVERIFY2(before.value(u"valid").toBool(), qPrintable(before.value(u"error").toString()));
        // A valid text is read as TOML reads it, for every key whose TOML type fits its field: as tomllib reads
        // it, and as the corpus says.
        for (const QJsonObject &root :
             {before.value(u"valid").toBool() ? before.value(u"value").toObject() : QJsonObject(), c.corpusValues}) {
            // Only corpus cases have a second set of values. For the others it is an empty object,
            // where each lookup gives Undefined and is passed over. An invalid text gives an empty
            // object for the first set in the same way.
            for (const ConfigKey &row : configKeys) {
                const QJsonValue value = managedValue(root, row);
                if (value.isUndefined())
                    continue;
                if (const auto expected = tomlField(row, value))
                    QVERIFY2(
                        fieldText(c.loadedDraft, row) == *expected,
                        qPrintable(u"%1.%2 was read as %3, TOML reads %4"_s.arg(
                            toQString(row.section), toQString(row.key), fieldText(c.loadedDraft, row), shown(value))));
            }
        }

        // A proper refusal has three parts: the failed status, a message for the user, and a file
        // with the same bytes as before. The message is logged so that a run shows why each form
        // was turned down.
        const auto refused = [&](const Run &run, const QString &what) {
            QVERIFY2(run.status == u"Save failed", qPrintable(what + u": " + run.status));
            QVERIFY2(!run.error.isEmpty(), qPrintable(what));
            QVERIFY2(run.bytes == c.input, qPrintable(what + u": a refused save changed the file"));
            qInfo().noquote() << u"%1 \"%2\", %3: refused: %4"_s.arg(c.group, c.name, what, run.error);
        };
        for (const auto &[run, what] :
             {std::pair{&c.loaded, u"save of the loaded draft"_s}, std::pair{&c.edited, u"save of an edited draft"_s}}) {
            // Expect::Either passes both this test and the one below, so for such a form either
            // outcome is accepted, as long as a refusal is a proper one.
            if (run->saved()) {
                QVERIFY2(c.expect != Expect::Refused, qPrintable(what + u" was written, but this form must be refused"));
                continue;
            }
            refused(*run, what);
            QVERIFY2(c.expect != Expect::Saved,
                     qPrintable(u"%1 of the form \"%2\" was refused: %3"_s.arg(what, c.name, run->error)));
        }

        // A valid text with every managed key edited saves, but where a managed table cannot hold keys.
        if (before.value(u"valid").toBool() && !c.edited.saved()) {
            // The message must start with a section name and say that it is an array of tables or
            // not a table. Any other reason for refusing a valid text is a failure, even where the
            // form was entered as Either.
            static const QRegularExpression unwritable(
                uR"(^[a-z_]+ (is an array of tables on line \d+|on line \d+ is not a table), )"_s);
            QVERIFY2(unwritable.match(c.edited.error).hasMatch(),
                     qPrintable(u"a valid text was refused: "_s + c.edited.error));
        }
        if (c.loaded.saved()) {
            checkSaved(c, c.loadedFile, c.loadedDraft, u"save of the loaded draft"_s, true);
            // (d) and (e): the writer's own output is its fixed point.
            QVERIFY2(c.loadedAgain.bytes == c.loaded.bytes, "a second save gave other bytes");
            QVERIFY2(c.reloaded.bytes == c.loaded.bytes, "a save after reloading the saved file gave other bytes");
            // Compares with the input itself, which the two checks above do not: a save that
            // always made the same change would still be stable.
            if (c.writerForm)
                QVERIFY2(c.loaded.bytes == c.input,
                         "a file already in the writer's form did not come back byte for byte");
            if (allCrlf(c.input))
                QVERIFY2(allCrlf(c.loaded.bytes), "a CRLF file got a bare line feed");
            // (f) an untouched managed key keeps what TOML read, but for the writer's own spelling.
            if (before.value(u"valid").toBool()) {
                // Compares the whole tree before and after for the managed keys, with the old
                // reading as the only measure. A value that the draft could not carry in full
                // would show here.
                const QJsonObject oldRoot = before.value(u"value").toObject();
                const QJsonObject newRoot = m_oracle.at(c.loadedFile).value(u"value").toObject();
                for (const ConfigKey &row : configKeys) {
                    const QJsonValue old = managedValue(oldRoot, row);
                    // The file did not have the key, so there is nothing to hold the save to.
                    if (old.isUndefined())
                        continue;
                    const auto kept = keptValue(row, old);
                    if (!kept)
                        continue;
                    QVERIFY2(
                        sameTagged(managedValue(newRoot, row), *kept),
                        qPrintable(u"%1.%2 read %3 before the save and %4 after it"_s.arg(
                            toQString(row.section), toQString(row.key), shown(old), shown(managedValue(newRoot, row)))));
                }
            }
        }
        // Some fields edited at random: a valid text reads back with every other key as it was, and each of its
        // statements that holds no managed key stands in the new text byte for byte.
        if (c.random.saved()) {
            checkSaved(c, c.randomFile, c.randomDraft, u"save of random edits"_s);
            if (before.value(u"valid").toBool()) {
                QString unjudged;
                // A returned text is the complaint about a statement that did not survive, and no
                // value means that none was found. Statements it could not judge come back apart
                // and are only logged, so they do not fail the case.
                const auto moved = SaveOracle::statementsKept(QString::fromUtf8(c.input),
                                                              QString::fromUtf8(c.random.bytes), &unjudged);
                QVERIFY2(!moved, qPrintable(u"save of random edits: "_s + moved.value_or(QString())));
                if (!unjudged.isEmpty())
                    qInfo().noquote() << u"%1 \"%2\": statements not judged: %3"_s.arg(c.group, c.name, unjudged);
            }
        } else {
            refused(c.random, u"save of random edits"_s);
            // If the text is valid and saves both as loaded and with the fixed edits, a mix of old
            // and new values has to save as well. A refusal is accepted only where one of those
            // three conditions fails.
            QVERIFY2(
                !c.loaded.saved() || !c.edited.saved() || !before.value(u"valid").toBool(),
                qPrintable(u"a valid text that saves with every key edited refused random edits: "_s + c.random.error));
        }
        if (c.edited.saved()) {
            // Takes a fresh copy of the same fixed draft to judge by, which works because
            // editedDraft() depends on nothing else.
            checkSaved(c, c.editedFile, editedDraft(), u"save of an edited draft"_s);
            QVERIFY2(c.editedAgain.bytes == c.edited.bytes, "a second save of the edited draft gave other bytes");
            if (allCrlf(c.input))
                QVERIFY2(allCrlf(c.edited.bytes), "a CRLF file got a bare line feed");
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_corpora = tomlCorpora();
        for (const TomlCorpus &corpus : m_corpora) {
            for (const QString &file : corpus.files(u"valid"_s)) {
                // The corpus name and a colon in front of the path are what corpus() counts its
                // cases by, so both places must use the same prefix.
                addCase(u"corpus"_s, corpus.name + u": " + QDir(corpus.root + u"/valid").relativeFilePath(file),
                        contents(file), Expect::Either, false);
                // Drops the five characters of ".toml" to find the JSON file with the same name.
                // Without one the case keeps empty values and is judged by tomllib alone.
                QFile json(file.chopped(5) + u".json");
                if (json.open(QIODevice::ReadOnly))
                    m_cases.back().corpusValues = QJsonDocument::fromJson(json.readAll()).object();
            }
        }

        const QString fixtures = QStringLiteral(MURMEX_FIXTURES_DIR);
        const QString example = QStringLiteral(MURMEX_SOURCE_DIR "/examples/config.toml");
        // The example is held to the strict rule that an unedited save returns its bytes. The
        // fixtures below have to save too, but their spelling may change.
        addCase(u"fixtures"_s, u"examples/config.toml"_s, contents(example), Expect::Saved, true);
        for (const QString &name : QDir(fixtures).entryList({u"*.toml"_s}, QDir::Files, QDir::Name))
            addCase(u"fixtures"_s, name, contents(fixtures + u'/' + name), Expect::Saved, false);

        const QString exampleText = QString::fromUtf8(contents(example));
        // One variant chops off the last character and relies on its being the final line break.
        QVERIFY(exampleText.endsWith(u'\n'));
        for (const Variant &v : exampleVariants())
            addCase(u"variants"_s, QString::fromUtf8(v.name), v.make(exampleText), v.expect, v.writerForm);

        for (const auto &[name, text] : smallForms)
            addCase(u"forms"_s, QString::fromUtf8(name), QByteArray(text), Expect::Saved, false);

        // Starts after the last addCase(), since the position in the list names each folder. The
        // saves must be finished before the Python reader is started on the next line.
        for (std::size_t i = 0; i < m_cases.size(); ++i)
            runSaves(m_cases[i], m_work.filePath(QString::number(i)));
        readWithOracle();
    }

    // Only reports and judges nothing. A case refused in both rounds is counted in both of the
    // last two columns, so the columns need not add up to the total. Random edits are not counted.
    void cleanupTestCase()
    {
        for (const QString &group : {u"corpus"_s, u"fixtures"_s, u"variants"_s, u"forms"_s}) {
            int total = 0, saved = 0, refusedLoaded = 0, refusedEdited = 0;
            for (const Case &c : m_cases) {
                if (c.group != group)
                    continue;
                ++total;
                saved += c.loaded.saved() && c.edited.saved();
                refusedLoaded += !c.loaded.saved();
                refusedEdited += !c.edited.saved();
            }
            qInfo().noquote() << u"%1: %2 files, %3 saved both ways, %4 refused as loaded, %5 refused as edited"_s.arg(
                group, QString::number(total), QString::number(saved), QString::number(refusedLoaded),
                QString::number(refusedEdited));
        }
    }

    // Files written by other tools or by hand that a save once misread or damaged: input, edit, and what
    // tomllib must read after the save (or the refusal the save must give).
    void reproducers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("edit");     // "section.key=value;...", values in the field's one-text form
        QTest::addColumn<QString>("expected"); // tagged values by "section.key" as JSON, or "refused: PATTERN"
        const QString pushToTalk = uR"({"hotkeys.mode": {"type": "string", "value": "push_to_talk"}})"_s;
        QTest::newRow("key lines in a multi-line string of an inline table") << QByteArray(
            "[hotkeys]\nmode = 'push_to_talk'\n[snippets]\nnote = { text = '''\n[hotkeys]\nmode = 'toggle'\n''' }\n")
                                                                             << QString() << pushToTalk;
        // The equals sign in the quoted part of the key comes before the real one, so cutting the
        // line at the first = would miss that a multi-line string starts here.
        QTest::newRow("key lines in a string of a dotted key holding =") << QByteArray(
            "[hotkeys]\nmode = 'push_to_talk'\n[snippets]\n\"a=b\".text = '''\n[hotkeys]\nmode = 'toggle'\n'''\n")
                                                                         << QString() << pushToTalk;
        QTest::newRow("inline table string, edited")
            << QByteArray("[snippets]\nnote = { text = \"\"\"\n[model]\nsize = 'x'\n\"\"\" }\n[model]\nsize = 'base'\n")
            << u"model.size=small"_s << uR"({"model.size": {"type": "string", "value": "small"}})"_s;
        // The hash and the marks after it show as one character on the screen, but to TOML the
        // hash still starts a comment. A reader that steps by visible characters would not find
        // it.
        QTest::newRow("comment after a keycap")
            << QByteArray("[hotkeys]\nmode = 'toggle' #\xef\xb8\x8f\xe2\x83\xa3 hotkey\n") << QString()
            << uR"({"hotkeys.mode": {"type": "string", "value": "toggle"}})"_s;
        QTest::newRow("comment after a combining mark")
            << QByteArray("[audio]\nvad_threshold = 0.25 #\xcc\x81 tuned\n") << QString()
            << uR"({"audio.vad_threshold": {"type": "float", "value": "0.25"}})"_s;
        QTest::newRow("item after such a comment in a multi-line array")
            << QByteArray("[hotkeys]\ntrigger = [\n  'ctrl+a', #\xcc\x81 first\n  'f9',\n]\n") << QString()
            << uR"({"hotkeys.trigger": [{"type": "string", "value": "ctrl+a"}, {"type": "string", "value": "f9"}]})"_s;
        QTest::newRow("hotkeys holding a comma")
            << QByteArray("[hotkeys]\ntrigger = [ 'ctrl+,' ]\ncancel = [ ',' ]\n") << QString()
            << uR"({"hotkeys.trigger": [{"type": "string", "value": "ctrl+,"}], "hotkeys.cancel": [{"type": "string", "value": ","}]})"_s;
        QTest::newRow("hotkeys holding a comma, edited")
            << QByteArray("[hotkeys]\ntrigger = [ 'a' ]\n") << u"hotkeys.trigger=ctrl+,, esc;hotkeys.cancel=,"_s
            << uR"({"hotkeys.trigger": [{"type": "string", "value": "ctrl+,"}, {"type": "string", "value": "esc"}], "hotkeys.cancel": [{"type": "string", "value": ","}]})"_s;
        // As one text the draft holds "a, b, c", which would be cut into three items. The unedited
        // array must still be saved with its two, including the blank in front of the second.
        QTest::newRow("items the one-text form cannot carry")
            << QByteArray("[hotkeys]\ntrigger = [ 'a, b', ' c' ]\n") << QString()
            << uR"({"hotkeys.trigger": [{"type": "string", "value": "a, b"}, {"type": "string", "value": " c"}]})"_s;
        // TOML allows underscores between digits, so these read as 0.35 and 1000. The second is an
        // integer in the file and a float after the save.
        QTest::newRow("number forms")
            << QByteArray("[audio]\nvad_threshold = 0.3_5\n[feedback]\nvolume = 1_000\n[extra]\no = 0o7\nb = 0b1\n")
            << QString()
            << uR"({"audio.vad_threshold": {"type": "float", "value": "0.35"}, "feedback.volume": {"type": "float", "value": "1000.0"}})"_s;
        QTest::newRow("octal and binary values")
            << QByteArray("[audio]\nvad_threshold = 0o7\n[feedback]\nvolume = 0b1\n") << QString()
            << uR"({"audio.vad_threshold": {"type": "float", "value": "7.0"}, "feedback.volume": {"type": "float", "value": "1.0"}})"_s;
        // Valid TOML with values too large for a double or for a signed 64-bit integer, and a very
        // long fraction. The keys are unmanaged, so the edit to the model must go through and
        // leave them as they were.
        const QByteArray beyond = "[extra]\nbig = 1e400\nn = 18446744073709551615\nh = 0xffffffffffffffff\nf = 1."
            + QByteArray(130, '3') + "\n";
        QTest::newRow("numbers toml++ cannot hold and a dotted managed key")
            << QByteArray("model.size = 'base'\n" + beyond) << u"model.size=small"_s
            << uR"({"model.size": {"type": "string", "value": "small"}})"_s;
        QTest::newRow("numbers toml++ cannot hold, edited")
            << QByteArray("[model]\nsize = 'base'\n" + beyond) << u"model.size=small"_s
            << uR"({"model.size": {"type": "string", "value": "small"}})"_s;
        // A valid text that must be refused all the same: the save has to give up with this
        // message and leave the file alone.
        QTest::newRow("an array nested 300 deep")
            << QByteArray("[model]\nsize = 'base'\n[extra]\ndeep = " + QByteArray(300, '[') + QByteArray(300, ']') + "\n")
            << u"model.size=small"_s << u"refused: ^The value on line 4 is nested too deeply to be checked"_s;
        // Above the limit for two decimals, so the number is expected back as it was and not as a
        // long row of digits.
        QTest::newRow("a huge threshold")
            << QByteArray("[audio]\nvad_threshold = 1e300\n") << u"model.size=small"_s
            << uR"({"audio.vad_threshold": {"type": "float", "value": "1e300"}, "model.size": {"type": "string", "value": "small"}})"_s;
        QTest::newRow("an escaped U+FEFF, another key edited")
            << QByteArray(
                   "[model]\nsize = \"\\uFEFFbom\"\nlanguage = 'en'\n[hotkeys]\ntrigger = [ \"a\\uFEFF\\uFEFFb\" ]\n")
            << u"model.language=de"_s
            << uR"({"model.size": {"type": "string", "value": "\ufeffbom"}, "hotkeys.trigger": [{"type": "string", "value": "a\ufeff\ufeffb"}]})"_s;
        // The first name only looks like model. It is a table of its own, so the edit must reach
        // the second one and leave the first unchanged.
        QTest::newRow("a table whose name begins with an escaped U+FEFF")
            << QByteArray("\"\\uFEFFmodel\".size = 'x'\n[model]\nsize = 'base'\n") << u"model.size=small"_s
            << uR"({"model.size": {"type": "string", "value": "small"}})"_s;
        QTest::newRow("a threshold beyond the range of a double")
            << QByteArray("[audio]\nvad_threshold = 1e380\n[feedback]\nvolume = -1e380\n") << u"model.size=small"_s
            << uR"({"audio.vad_threshold": {"type": "float", "value": "inf"}, "feedback.volume": {"type": "float", "value": "-inf"}})"_s;
        // A key given twice is not valid TOML. The file loads, but the save must be refused, and
        // the test then ends before Python is asked.
        QTest::newRow("a managed key twice in a hand-edited file")
            << QByteArray("[hotkeys]\nmode = 'a'\nmode = 'b'\n") << u"hotkeys.mode=toggle"_s
            << u"refused: ^hotkeys\\.mode would read back as another value than the one saved"_s;
    }
    void reproducers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        const QString dir = m_work.filePath(u"reproducer-"_s
                                            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + u"/config.toml";
        // A second copy of the input, because the save writes over the first and the comparison at
        // the end needs both readings.
        const QString before = dir + u"/before.toml";
        QVERIFY(put(path, input) && put(before, input));
        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        ConfigDraft draft = store.draft();
        for (const QString &change : edit.split(u';', Qt::SkipEmptyParts)) {
            const QString name = change.section(u'=', 0, 0);
            // Takes everything after the first equals sign, so a value may hold further ones as
            // well as commas. A semicolon always ends an edit and so cannot be part of a value.
            const QString value = change.section(u'=', 1);
            const auto row = std::find_if(configKeys.begin(), configKeys.end(), [&](const ConfigKey &r) {
                return toQString(r.section) + u'.' + toQString(r.key) == name;
            });
            // A misspelled name in the data fails here instead of running the row without its
            // edit.
            QVERIFY(row != configKeys.end());
            std::visit(
                [&](auto field) {
                    using T = std::remove_reference_t<decltype(draft.*field)>;
                    if constexpr (std::is_same_v<T, QString>)
                        draft.*field = value;
                    else if constexpr (std::is_same_v<T, bool>)
                        draft.*field = value == u"true";
                    else
                        draft.*field = value.toDouble();
                },
                row->field);
        }
        store.setDraft(draft);
        store.save();
        if (expected.startsWith(u"refused: ")) {
            QCOMPARE(store.status(), u"Save failed");
            // The first nine characters are the word "refused: " and the rest is a pattern for the
            // message. The bytes are compared afterwards, as a refusal must not touch the file.
            QVERIFY2(QRegularExpression(expected.mid(9)).match(store.errorMessage().value_or(QString())).hasMatch(),
                     qPrintable(store.errorMessage().value_or(QString())));
            QCOMPARE(contents(path), input);
            return;
        }
        QVERIFY2(store.status() == u"Saved", qPrintable(store.errorMessage().value_or(QString())));
        // Saving again without an edit changes nothing, and what is read back is what was saved.
        const QByteArray saved = contents(path);
        store.save();
        QCOMPARE(contents(path), saved);
        // A new store has to read from the saved file the same fields the draft held. This is
        // about the program's own reader; the Python reading below is a separate judgement.
        ConfigStore reloaded(path);
        for (const ConfigKey &row : configKeys)
            QCOMPARE(fieldText(reloaded.draft(), row), fieldText(draft, row));

        const QJsonArray read = oracle({before, path});
        // The calls below take entries 0 and 1 by position, and a failed run of the script gives
        // an empty array.
        QCOMPARE(read.size(), 2);
        const QJsonObject old = read[0].toObject();
        const QJsonObject now = read[1].toObject();
        QVERIFY2(old.value(u"valid").toBool(), qPrintable(old.value(u"error").toString()));
        QVERIFY2(now.value(u"valid").toBool(), qPrintable(now.value(u"error").toString()));
        QVERIFY2(unmanaged(old.value(u"value").toObject()) == unmanaged(now.value(u"value").toObject()),
                 "keys the program does not manage changed");
        const QJsonObject values = QJsonDocument::fromJson(expected.toUtf8()).object();
        // Broken JSON in the data parses to an empty object. Without this line the loop below
        // would have nothing to compare and the row would pass.
        QVERIFY(!values.isEmpty());
        const QJsonObject root = now.value(u"value").toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            // The first dot parts the table from the key. Keys that the row does not name are not
            // looked at here.
            const QJsonValue actual = root.value(it.key().section(u'.', 0, 0)).toObject().value(it.key().section(u'.', 1));
            QVERIFY2(sameTagged(actual, it.value()) || actual == it.value(),
                     qPrintable(it.key() + u" reads " + shown(actual) + u", expected " + shown(it.value())));
        }
    }

    void corpus_data()
    {
        addRows(u"corpus"_s);
        // A row of its own that carries no case. It runs even if no corpus file was found, when
        // there would otherwise be nothing to fail.
        QTest::newRow("files found") << -1;
    }

    void corpus()
    {
        QFETCH(int, index);
        if (index >= 0) {
            check(index);
            return;
        }
        // A corpus that is not there gives no rows above, so it fails here.
        for (const TomlCorpus &corpus : m_corpora) {
            // Counts by the name prefix given in initTestCase(), for each corpus apart, so a
            // missing one is noticed even when another supplied plenty of files.
            const auto files = std::count_if(m_cases.begin(), m_cases.end(), [&](const Case &c) {
                return c.group == u"corpus" && c.name.startsWith(corpus.name + u": ");
            });
            const auto values = std::count_if(m_cases.begin(), m_cases.end(), [&](const Case &c) {
                return c.group == u"corpus" && c.name.startsWith(corpus.name + u": ") && !c.corpusValues.isEmpty();
            });
            qInfo("%s corpus at %s: %d valid files checked, %d with their values as JSON", qPrintable(corpus.name),
                  qPrintable(corpus.root), int(files), int(values));
            QVERIFY2(files > 0, qPrintable(u"no TOML corpus at "_s + corpus.root));
        }
    }

    void fixtures_data() { addRows(u"fixtures"_s); }
    void fixtures()
    {
        QFETCH(int, index);
        check(index);
    }

    void forms_data() { addRows(u"forms"_s); }
    void forms()
    {
        QFETCH(int, index);
        check(index);
    }

    void variants_data() { addRows(u"variants"_s); }
    void variants()
    {
        QFETCH(int, index);
        check(index);
    }
};

// Makes a main() with a core application and no GUI, so the test runs without a display. The class
// with Q_OBJECT stands in this source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"

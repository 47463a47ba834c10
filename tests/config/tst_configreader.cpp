/*
 * Checks how ConfigReader::parse turns configuration text into a ConfigDraft, and how ConfigText
 * splits text into lines and decides whether it is TOML. Most cases are rows of a text, a
 * "section.key" name and the text expected for that field; readsField parses the text, finds the
 * table row through rowFor and compares the result of fieldText. Valid TOML goes by TOML's rules
 * and other text by more lenient line rules, so many rows exist to pin down which reading applies.
 * The remaining tests check properties over fixtures, random lines, a TOML corpus, a decimal-comma
 * locale and the whole key table.
 */
#include "DecimalCommaLocale.h"
#include "DraftFields.h"
#include "TomlCorpus.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigText.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Walks configKeys and compares "section.key" with each row, so "hotkeys.mode" finds the row with
// section hotkeys and key mode. A name that matches no row aborts the whole test program through
// qFatal, which never returns; a misspelt key in a data row therefore cannot pass unnoticed.
const ConfigKey &rowFor(QStringView sectionKey)
{
    for (const ConfigKey &row : configKeys) {
        // The explicit QString gives the comparison a finished string, whatever type the +
        // operators yield.
        if (sectionKey == QString(toQString(row.section) + u'.' + toQString(row.key)))
            return row;
    }
    qFatal("no such key");
}

} // namespace

// QtTest keeps column values by meta type, which corpusIsTomlExactly relies on to hand a whole
// TomlCorpus from its data method to the test.
Q_DECLARE_METATYPE(TomlCorpus)

class TestConfigReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyAndUnrelatedTextsGiveDefaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("only comments") << QStringLiteral("# [hotkeys]\n# mode = 'x'\n");
        // This text is valid TOML, yet mode and size stand at the root here, not in hotkeys and
        // model, so they belong to no known section.
        QTest::newRow("keys before any header") << QStringLiteral("mode = 'x'\nsize = 'big'\n[other]\n");
        QTest::newRow("other sections") << QStringLiteral("[misc]\nmode = 'x'\nenabled = false\n");
        // Without a line feed the text is one single line, so neither the headers nor the keys in
        // it may be recognised.
        QTest::newRow("lone carriage returns are no line breaks")
            << QStringLiteral("[hotkeys]\rmode = 'x'\r[model]\rsize = 'big'\r");
    }
    void emptyAndUnrelatedTextsGiveDefaults()
    {
        QFETCH(QString, text);
        const ConfigDraft parsed = ConfigReader::parse(text);
        // A default-constructed draft is the yardstick, so these rows hold without change when a
        // default value changes. The rows of readsField, by contrast, spell defaults out.
        const ConfigDraft defaults;
        for (const ConfigKey &row : configKeys)
            QCOMPARE(fieldText(parsed, row), fieldText(defaults, row));
    }

    // Where a text must not set the field, the expected column holds that field's default:
    // push_to_talk for the mode, distil-small.en for the size and 0.5 for the threshold. Changing
    // a default means changing those rows too.
    void readsField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // These names must have the "section.key" form that rowFor compares against.
        const QString mode = QStringLiteral("hotkeys.mode");
        const QString trigger = QStringLiteral("hotkeys.trigger");
        const QString size = QStringLiteral("model.size");
        const QString paste = QStringLiteral("output.auto_paste");
        const QString vad = QStringLiteral("audio.vad_threshold");

        // A text is TOML only when it defines nothing twice and its dates exist; else the line rules read it,
        // and they read no key above the first header.
        const QString top = u"hotkeys.mode = 'x'\n"_s;
        // The line in top works as a probe. Read as TOML it sets the mode to x; under the line
        // rules it stands above the first header and is skipped, leaving push_to_talk. The
        // expected value thus shows which reading was chosen.
        QTest::newRow("TOML reads a dotted key at the top") << top + u"[y]\n"_s << mode << u"x"_s;
        QTest::newRow("a key twice is no TOML") << top + u"d = 1\nd = 2\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("a table twice is no TOML") << top + u"[x]\n[x]\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("a table by dotted keys, then by a header, is no TOML")
            << top + u"x.y = 1\n[x]\n"_s << mode << u"push_to_talk"_s;
        // Here [x.y] has already defined the table y by a header, so y.z = 1 under [x] would add
        // to it through a dotted key, which TOML forbids.
        QTest::newRow("a header's table reached by dotted keys is no TOML")
            << top + u"[x.y]\n[x]\ny.z = 1\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("an inline table extended is no TOML") << top + u"x = {}\n[x.y]\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("a key twice in an inline table is no TOML")
            << top + u"x = { a = 1, a.b = 2 }\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("an array where a table is meant is no TOML")
            << top + u"x = [ 1 ]\n[[x]]\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("30 February is no TOML") << top + u"d = 2023-02-30\n"_s << mode << u"push_to_talk"_s;
        // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by
        // 400 and has one. The first row also shows that the date is checked when a time follows
        // it.
        QTest::newRow("29 February of a common year is no TOML")
            << top + u"d = 1900-02-29T10:00:00Z\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("29 February of a leap year") << top + u"d = 2000-02-29\n"_s << mode << u"x"_s;
        QTest::newRow("a sub-table of a table by dotted keys") << top + u"[x]\na.b = 1\n[x.a.c]\n"_s << mode << u"x"_s;
        QTest::newRow("a table above its sub-table") << top + u"[x.y]\n[x]\n"_s << mode << u"x"_s;
        // Every [[x]] starts a new element, so the second [x.y] defines a table inside that new
        // element and repeats nothing.
        QTest::newRow("tables of an array") << top + u"[[x]]\n[x.y]\n[[x]]\n[x.y]\n"_s << mode << u"x"_s;
        QTest::newRow("the same key in two inline tables") << top + u"x = [{ a = 1 }, { a = 2 }]\n"_s << mode << u"x"_s;

        // Headers.
        QTest::newRow("plain header") << u"[hotkeys]\nmode = abc"_s << mode << u"abc"_s;
        // The unquoted abc is no TOML value, so this row and the ones like it test how the line
        // rules recognise a header.
        QTest::newRow("blanks inside brackets") << u"[ hotkeys ]\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("indented header") << u"  \t[hotkeys]\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("comment after header") << u"[hotkeys] # keys\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("quoted header") << u"[\"hotkeys\"]\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("literal quoted header") << u"[ 'hotkeys' ]#c\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("header case counts") << u"[Hotkeys]\nmode = abc"_s << mode << u"push_to_talk"_s;
        QTest::newRow("array of tables") << u"[[hotkeys]]\nmode = abc"_s << mode << u"push_to_talk"_s;
        // An empty pair of brackets still ends the hotkeys section. Were it ignored, mode would be
        // read as abc.
        QTest::newRow("empty header") << u"[hotkeys]\n[]\nmode = abc"_s << mode << u"push_to_talk"_s;
        QTest::newRow("dotted header") << u"[hotkeys.extra]\nmode = abc"_s << mode << u"push_to_talk"_s;
        QTest::newRow("quoted dotted name") << u"[\"hotkeys.x\"]\nmode = abc"_s << mode << u"push_to_talk"_s;
        QTest::newRow("commented header switches section")
            << u"[hotkeys]\n[model] # engine\nmode = abc"_s << mode << u"push_to_talk"_s;
        // With other text behind the bracket the line opens no section, so hotkeys stays current
        // and the mode below it is still found. The commented header above it is the counterpart:
        // there the section does change.
        QTest::newRow("text after header is no header") << u"[hotkeys]\n[model] engine\nmode = abc"_s << mode << u"abc"_s;
        // The combining acute accent joins the closing bracket into one user-perceived character,
        // which the line rules do not take for a plain bracket.
        QTest::newRow("combining mark after bracket is no header")
            << u"[hotkeys]\n[model]\u0301\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("section in two blocks") << u"[hotkeys]\n[model]\n[hotkeys]\nmode = abc"_s << mode << u"abc"_s;

        // Keys and plain values.
        QTest::newRow("bare") << u"[hotkeys]\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("no spaces") << u"[hotkeys]\nmode=abc"_s << mode << u"abc"_s;
        QTest::newRow("comment after bare") << u"[hotkeys]\nmode = abc # note"_s << mode << u"abc"_s;
        // A hash at the very start of an unquoted value does not make the rest a comment: #abc
        // gives abc, while in "abc # note" the hash cuts the value off. A value of nothing but
        // hashes ends up empty.
        QTest::newRow("leading hash") << u"[hotkeys]\nmode = #abc"_s << mode << u"abc"_s;
        QTest::newRow("only hashes") << u"[hotkeys]\nmode = ###"_s << mode << QString();
        // A key with nothing after the equals sign sets the field to empty text; it does not leave
        // the default in place.
        QTest::newRow("empty value") << u"[hotkeys]\nmode ="_s << mode << QString();
        QTest::newRow("second equals sign") << u"[hotkeys]\nmode = a = b"_s << mode << u"a = b"_s;
        QTest::newRow("key case counts") << u"[hotkeys]\nMode = abc"_s << mode << u"push_to_talk"_s;
        QTest::newRow("longer key") << u"[hotkeys]\nmodes = abc"_s << mode << u"push_to_talk"_s;
        QTest::newRow("double-quoted key") << u"[hotkeys]\n\"mode\" = abc"_s << mode << u"abc"_s;
        QTest::newRow("literal key") << u"[hotkeys]\n'mode' = abc"_s << mode << u"abc"_s;
        QTest::newRow("equals sign with combining mark") << u"[hotkeys]\nmode =\u0301 abc"_s << mode << u"push_to_talk"_s;
        // U+0600 joins with the character after it, so this hash is not a character of its own and
        // starts no comment. The next row gets the same effect from a combining mark after the
        // hash.
        QTest::newRow("hash after a prepended mark") << u"[hotkeys]\nmode = a\u0600#b"_s << mode << u"a\u0600#b"_s;
        QTest::newRow("hash with combining mark") << u"[hotkeys]\nmode = a#\u0301b"_s << mode << u"a#\u0301b"_s;
        QTest::newRow("unclosed quote is trimmed") << u"[hotkeys]\nmode = \"abc"_s << mode << u"abc"_s;
        // The line rules have to accept a repeated key, which TOML refuses, and they let the later
        // line replace the earlier one.
        QTest::newRow("last occurrence wins") << u"[hotkeys]\nmode = a\nmode = b"_s << mode << u"b"_s;

        // Strings.
        QTest::newRow("basic") << u"[hotkeys]\nmode = \"abc\""_s << mode << u"abc"_s;
        QTest::newRow("literal") << u"[hotkeys]\nmode = 'abc'"_s << mode << u"abc"_s;
        QTest::newRow("comment after string") << u"[hotkeys]\nmode = \"abc\" # note"_s << mode << u"abc"_s;
        QTest::newRow("hash inside string") << u"[hotkeys]\nmode = \"a#b\""_s << mode << u"a#b"_s;
        QTest::newRow("apostrophe inside string") << u"[hotkeys]\nmode = \"it's\""_s << mode << u"it's"_s;
        QTest::newRow("escapes") << u"[hotkeys]\nmode = \"a\\tb\\\\c\\\"d\\n\""_s << mode << u"a\tb\\c\"d\n"_s;
        QTest::newRow("unicode escapes") << u"[hotkeys]\nmode = \"\\u00e9\\U0001F600\""_s << mode << u"é😀"_s;
        // TOML has no escape \q, so the text falls to the line rules, which keep both the
        // backslash and the letter instead of dropping either.
        QTest::newRow("unknown escape stays as written") << u"[hotkeys]\nmode = \"a\\qb\""_s << mode << u"a\\qb"_s;
        QTest::newRow("control character in a quoted value") << u"[hotkeys]\nmode = \"a\x01b\""_s << mode << u"a\x01b"_s;
        // Up to two quotes may stand directly before the closing three, so five in a row give a''
        // as TOML. A sixth makes the text invalid, and the line rules must still arrive at the
        // same two quotes.
        QTest::newRow("six closing quotes keep two") << u"[hotkeys]\nmode = '''a''''''"_s << mode << u"a''"_s;
        // U+D800 is half of a surrogate pair and no character by itself, so the escape is kept as
        // six written characters.
        QTest::newRow("surrogate escape stays as written") << u"[hotkeys]\nmode = \"\\uD800\""_s << mode << u"\\uD800"_s;
        // The closing quote is not the end of the value, so this does not count as a quoted
        // string. The quote at the front goes, as with the unclosed quote above, and the inner one
        // stays: ab" c.
        QTest::newRow("text after the string is no string") << u"[hotkeys]\nmode = \"ab\" c"_s << mode << u"ab\" c"_s;
        QTest::newRow("literal keeps backslashes") << u"[hotkeys]\nmode = 'a\\tb'"_s << mode << u"a\\tb"_s;
        QTest::newRow("blank inside quotes stays") << u"[hotkeys]\nmode = \" a \""_s << mode << u" a "_s;
        QTest::newRow("triple basic") << u"[hotkeys]\nmode = \"\"\"a\"b\"\"\""_s << mode << u"a\"b"_s;
        QTest::newRow("triple literal") << u"[hotkeys]\nmode = '''it's'''"_s << mode << u"it's"_s;
        QTest::newRow("quotes before closing delimiter") << u"[hotkeys]\nmode = '''a'''''"_s << mode << u"a''"_s;
        // The line break right after the opening quotes is dropped, and the backslash at a line's
        // end swallows the break and the blanks after it. So ab and cd join up, and the break
        // before ef is the one that remains.
        QTest::newRow("multi-line basic")
            << u"[hotkeys]\nmode = \"\"\"\nab\\\n   cd\nef\"\"\""_s << mode << u"abcd\nef"_s;
        // Line breaks inside a value come out as a bare line feed even when the file uses CRLF.
        QTest::newRow("multi-line literal in CRLF text")
            << u"[hotkeys]\r\nmode = '''\r\nab\r\ncd'''\r\n"_s << mode << u"ab\ncd"_s;

        // Hotkey lists.
        QTest::newRow("array") << u"[hotkeys]\ntrigger = [\"shift+super\", \"esc\"]"_s << trigger
                               << u"shift+super, esc"_s;
        QTest::newRow("array of literals") << u"[hotkeys]\ntrigger = [ 'a','b' ]"_s << trigger << u"a, b"_s;
        QTest::newRow("string") << u"[hotkeys]\ntrigger = \"shift+super\""_s << trigger << u"shift+super"_s;
        QTest::newRow("string with commas") << u"[hotkeys]\ntrigger = 'a,b , c'"_s << trigger << u"a, b, c"_s;
        QTest::newRow("strings listed without brackets") << u"[hotkeys]\ntrigger = \"a\", 'b'"_s << trigger << u"a, b"_s;
        QTest::newRow("bare list") << u"[hotkeys]\ntrigger = shift+super, esc"_s << trigger << u"shift+super, esc"_s;
        // In an unquoted list the hash belongs to the last item, unlike in the unquoted mode value
        // above, where it starts a comment.
        QTest::newRow("bare list keeps comment") << u"[hotkeys]\ntrigger = a, b # c"_s << trigger << u"a, b # c"_s;
        QTest::newRow("empty array") << u"[hotkeys]\ntrigger = []"_s << trigger << QString();
        QTest::newRow("empty item") << u"[hotkeys]\ntrigger = [\"\"]"_s << trigger << QString();
        QTest::newRow("comment after array")
            << u"[hotkeys]\ntrigger = [\"shift+super\"] # note"_s << trigger << u"shift+super"_s;
        // The two backslashes in the text are one escaped backslash, so the quote after them does
        // close the string. Taking it for an escaped quote would run past the end of the array.
        QTest::newRow("backslash item") << u"[hotkeys]\ntrigger = [\"ctrl+\\\\\"]"_s << trigger << u"ctrl+\\"_s;
        QTest::newRow("apostrophe item") << u"[hotkeys]\ntrigger = [\"'\", \"ctrl+'\"]"_s << trigger << u"', ctrl+'"_s;
        QTest::newRow("bracket inside item") << u"[hotkeys]\ntrigger = [\"]\", \"[\"]"_s << trigger << u"], ["_s;
        QTest::newRow("comma with combining mark") << u"[hotkeys]\ntrigger = a,\u0301b"_s << trigger << u"a,\u0301b"_s;
        // The [model] line sits in a comment inside the array. It may neither open a section nor
        // count as a bracket towards the array's end.
        QTest::newRow("multi-line array")
            << u"[hotkeys]\ntrigger = [\n  \"a\", # first\n  # [model]\n  'b',\n]\nmode = abc"_s << trigger << u"a, b"_s;
        QTest::newRow("multi-line array in CRLF text")
            << u"[hotkeys]\r\ntrigger = [\r\n  \"a\",\r\n  \"b\"\r\n]\r\n"_s << trigger << u"a, b"_s;
        // Nothing closes this bracket before the key line, so the value is just "[" and holds no
        // items. The next row reads the same text for the mode and shows that the lines below it
        // are not lost.
        QTest::newRow("unclosed array is one line")
            << u"[hotkeys]\ntrigger = [\n\"a\"\nmode = abc"_s << trigger << QString();
        QTest::newRow("line after unclosed array is read")
            << u"[hotkeys]\ntrigger = [\n\"a\"\nmode = abc"_s << mode << u"abc"_s;
        // Taken by itself, the line ["x"] is a proper header. If it were read as one, the section
        // would change to x and the mode below would not be found.
        QTest::newRow("inner lines of another key's array are no headers")
            << u"[hotkeys]\nother = [\n[1, 2, [3]],\n[\"x\"]\n]\nmode = abc"_s << mode << u"abc"_s;
        QTest::newRow("inner lines of a multi-line string are no keys")
            << u"[hotkeys]\nnote = \"\"\"\n[model]\nmode = inner\n\"\"\"\n"_s << mode << u"push_to_talk"_s;
        // A one-line string must end on its own line. Since "abc does not, the array counts as
        // unclosed at that point and [model] becomes a real header.
        QTest::newRow("unterminated string ends a multi-line array")
            << u"[hotkeys]\nx = [\n\"abc\n[model]\nsize = big\n]\n"_s << size << u"big"_s;
        // A value that closes inside one that never does, and one that does not close either.
        QTest::newRow("closing value inside an unclosed one")
            << u"x = [ [\ny = [\n[model]\n]\nsize = big\n"_s << size << u"distil-small.en"_s;
        // The array of y opens two brackets, the next line closes one, and [model] opens and
        // closes one more. One is still open when the key line size = big comes, so y never
        // closes, [model] is a header after all and size is read.
        QTest::newRow("unclosed value inside an unclosed one")
            << u"x = [ [\ny = [ [\n]\n[model]\nsize = big\n"_s << size << u"big"_s;
        QTest::newRow("array after an unclosed multi-line string")
            << u"s = \'\'\'\n[hotkeys]\nt = [\n]\nmode = abc\n"_s << mode << u"abc"_s;
        // A key line ends a value that has not closed: it never closes, whatever follows.
        QTest::newRow("key line after an unclosed array is read")
            << u"[hotkeys]\nx = [\n\"a\",\nmode = abc\n]\n"_s << mode << u"abc"_s;
        // The string spans three lines and closes properly, but the array around it does not
        // before mode=abc. Finding the end of the inner string must not make the search miss that
        // key line.
        QTest::newRow("key line after a string closed inside an unclosed array is read")
            << u"[hotkeys]\nx = [ '''\na\n''',\n  mode=abc\n]\n"_s << mode << u"abc"_s;
        // The key line here starts with a quoted part holding an escaped quote, then has blanks
        // around the dot. It must be recognised in full as a key for the array to end there and
        // [model] to count.
        QTest::newRow("quoted and dotted keys end an unclosed array")
            << u"[hotkeys]\nx = [\n\"q\\\"\" . 'r'.s = 1\n[model]\nsize = big\n]\n"_s << size << u"big"_s;
        // Only the first line of the broken array is used: 'a' is an item, while 'b' after the key
        // line is not added to it.
        QTest::newRow("unclosed array after a key line is read alone")
            << u"[hotkeys]\ntrigger = [ 'a',\nx = 1\n'b' ]\n"_s << trigger << u"a"_s;
        // In these lines the equals signs stand inside strings or a comment, so none of them is a
        // key line and the array runs on to its closing bracket.
        QTest::newRow("text that only looks like a key goes on")
            << u"[hotkeys]\nx = [\n\"mode = a\", 'k'\n, \"=\",\n# k = 1\n[ \"model\" ]\n]\nmode = abc\n"_s << mode
            << u"abc"_s;
        QTest::newRow("headers inside a nested array stay inner lines")
            << u"[hotkeys]\nother = [\n  [ \"model\" ],\n  [ 'a', [3]],\n[ 'model' ]\n]\nmode = abc\n"_s << mode
            << u"abc"_s;
        QTest::newRow("key lines inside strings of an array stay inner lines")
            << u"[hotkeys]\nx = [ \"\"\"\nmode = inner\n\"\"\", '''\n'mode' = inner\n''' ]\n"_s << mode
            << u"push_to_talk"_s;
        QTest::newRow("key lines inside a multi-line string stay inner lines")
            << u"[hotkeys]\nnote = '''\nmode = inner\n[model]\nsize = inner'''\nsize = big\n"_s << mode
            << u"push_to_talk"_s;
        QTest::newRow("inline table holding a multi-line array")
            << u"[hotkeys]\nt = { a = [\n1,\n] }\nmode = abc\n"_s << mode << u"abc"_s;

        // A TOML text is read as TOML reads it, whatever its comments and strings hold.
        QTest::newRow("keycap comment") << u"[hotkeys]\nmode = 'toggle' #\uFE0F\u20E3 hotkey"_s << mode << u"toggle"_s;
        QTest::newRow("combining mark after a comment's hash")
            << u"[audio]\nvad_threshold = 0.25 #\u0301 tuned"_s << vad << u"0.25"_s;
        QTest::newRow("item after such a comment")
            << u"[hotkeys]\ntrigger = [\n  'a', #\u0301 x\n  'b',\n]"_s << trigger << u"a, b"_s;
        // The two items are "ctrl+," and ","; joined by a comma and a blank they give "ctrl+,, ,".
        // Items of an array are not split at commas.
        QTest::newRow("comma hotkeys") << u"[hotkeys]\ntrigger = [ 'ctrl+,', ',' ]"_s << trigger << u"ctrl+,, ,"_s;
        // The comma after the plus sign is the key itself and the second one separates. A split at
        // every comma would break ctrl+, apart and change the result.
        QTest::newRow("comma hotkey in a string")
            << u"[hotkeys]\ntrigger = 'ctrl+,, esc'"_s << trigger << u"ctrl+,, esc"_s;
        // Read line by line, the inner mode would come last and win. The outcome real shows that
        // the string's content is left alone.
        QTest::newRow("key lines in an inline table's string")
            << u"[hotkeys]\nmode = 'real'\nx = { s = '''\n[hotkeys]\nmode = 'inner'\n''' }"_s << mode << u"real"_s;
        QTest::newRow("key lines in a dotted key's string")
            << u"[hotkeys]\nmode = 'real'\n\"a=b\".t = \"\"\"\nmode = 'inner'\n\"\"\""_s << mode << u"real"_s;
        QTest::newRow("dotted key at the top") << u"hotkeys.mode = 'dotted'\n[model]\n"_s << mode << u"dotted"_s;
        QTest::newRow("quoted dotted key at the top") << u"\"model\" . 'size' = 'big'\n"_s << size << u"big"_s;
        QTest::newRow("inline table at the top") << u"model = { size = 'big', device = 'cpu' }\n"_s << size << u"big"_s;
        // The dotted key makes mode a table holding x, so there is no text for hotkeys.mode and
        // the default stays.
        QTest::newRow("dotted key inside a table is another key")
            << u"[hotkeys]\nmode.x = 'a'\n"_s << mode << u"push_to_talk"_s;
        QTest::newRow("another type: a string for a flag") << u"[output]\nauto_paste = 'TRUE'"_s << paste << u"true"_s;
        QTest::newRow("another type: an integer for a text") << u"[hotkeys]\nmode = 5"_s << mode << u"5"_s;
        QTest::newRow("another type: numbers for hotkeys") << u"[hotkeys]\ntrigger = [1, 2]"_s << trigger << u"1, 2"_s;
        QTest::newRow("date and time value")
            << u"[hotkeys]\nmode = 1979-05-27 07:32:00Z\n[model]\nsize = 'big'"_s << size << u"big"_s;

        // Flags.
        QTest::newRow("True") << u"[output]\nauto_paste = True"_s << paste << u"true"_s;
        QTest::newRow("quoted TRUE") << u"[output]\nauto_paste = \"TRUE\""_s << paste << u"true"_s;
        QTest::newRow("yes") << u"[output]\nauto_paste = yes"_s << paste << u"false"_s;
        QTest::newRow("1") << u"[output]\nauto_paste = 1"_s << paste << u"false"_s;
        QTest::newRow("empty flag") << u"[output]\nauto_paste ="_s << paste << u"false"_s;

        // Numbers.
        QTest::newRow("decimal") << u"[audio]\nvad_threshold = 0.25"_s << vad << u"0.25"_s;
        QTest::newRow("quoted number") << u"[audio]\nvad_threshold = \"0.25\""_s << vad << u"0.25"_s;
        QTest::newRow("integer") << u"[audio]\nvad_threshold = 5"_s << vad << u"5"_s;
        QTest::newRow("signed exponent") << u"[audio]\nvad_threshold = +2.5e-1 # x"_s << vad << u"0.25"_s;
        // This is 1 times 2 to the power of -2, hence 0.25. TOML has no such form, so the line
        // rules read it.
        QTest::newRow("hexadecimal float") << u"[audio]\nvad_threshold = 0x1p-2"_s << vad << u"0.25"_s;
        // A TOML text gives its numbers in every form TOML has.
        QTest::newRow("underscore") << u"[audio]\nvad_threshold = 1_000"_s << vad << u"1000"_s;
        QTest::newRow("octal") << u"[audio]\nvad_threshold = 0o7"_s << vad << u"7"_s;
        QTest::newRow("binary") << u"[audio]\nvad_threshold = 0b1"_s << vad << u"1"_s;
        QTest::newRow("hexadecimal") << u"[audio]\nvad_threshold = 0x10"_s << vad << u"16"_s;
        QTest::newRow("underscore in fraction") << u"[audio]\nvad_threshold = 0.3_5"_s << vad << u"0.35"_s;
        // The value is 2^64 - 1. As a double it rounds to 2^64, and 18446744073709552000 is the
        // shortest decimal form that leads back to that double.
        QTest::newRow("integer beyond 64 bits")
            << u"[audio]\nvad_threshold = 18446744073709551615"_s << vad << u"18446744073709552000"_s;
        QTest::newRow("signed infinity") << u"[audio]\nvad_threshold = +inf"_s << vad << u"inf"_s;
        // The line x = y is no TOML and puts the whole text under the line rules, which know no
        // underscores in numbers. So 1_000, read as 1000 above, is refused here and the default
        // 0.5 stays.
        QTest::newRow("underscore in a text that is no TOML")
            << u"[audio]\nvad_threshold = 1_000\nx = y"_s << vad << u"0.5"_s;
        QTest::newRow("word") << u"[audio]\nvad_threshold = abc"_s << vad << u"0.5"_s;
        QTest::newRow("decimal comma") << u"[audio]\nvad_threshold = 0,25"_s << vad << u"0.5"_s;
        // Quotes around a number are accepted, but a blank inside them is not trimmed away, so the
        // number is refused.
        QTest::newRow("blank inside quotes") << u"[audio]\nvad_threshold = \" 0.25\""_s << vad << u"0.5"_s;
        QTest::newRow("trailing garbage") << u"[audio]\nvad_threshold = 0.25x"_s << vad << u"0.5"_s;
        QTest::newRow("infinity") << u"[audio]\nvad_threshold = -inf"_s << vad << u"-inf"_s;
        QTest::newRow("overflow is infinite") << u"[audio]\nvad_threshold = 1e999"_s << vad << u"inf"_s;
        QTest::newRow("underflow is zero") << u"[audio]\nvad_threshold = 1e-999"_s << vad << u"0"_s;
        // A value that is no number does not reset the field: the 0.7 read before it stays, not
        // the default 0.5.
        QTest::newRow("last number wins") << u"[audio]\nvad_threshold = 0.7\nvad_threshold = abc"_s << vad << u"0.7"_s;

        // An escaped U+FEFF is a character like any other, wherever it stands; only the text's first one is a mark.
        QTest::newRow("escaped U+FEFF at the start") << u"[model]\nsize = \"\\uFEFFbom\""_s << size << u"\uFEFFbom"_s;
        QTest::newRow("escaped U+FEFF twice inside")
            << u"[model]\nsize = \"a\\uFEFF\\U0000FEFFb\""_s << size << u"a\uFEFF\uFEFFb"_s;
        // The repeated x makes the text invalid TOML, which forces the line rules, so both
        // readings are held to the same treatment of the escape. The other rows ending in x = 1
        // and x = 2 use the same means.
        QTest::newRow("escaped U+FEFF by the line rules")
            << u"[model]\nsize = \"\\uFEFFbom\"\nx = 1\nx = 2"_s << size << u"\uFEFFbom"_s;
        QTest::newRow("escaped U+FEFF in hotkeys")
            << u"[hotkeys]\ntrigger = [ \"\\uFEFFa\", \"b\\uFEFF\" ]"_s << trigger << u"\uFEFFa, b\uFEFF"_s;
        QTest::newRow("escaped U+FEFF in a hotkey string")
            << u"[hotkeys]\ntrigger = \"\\uFEFFa\""_s << trigger << u"\uFEFFa"_s;
        // With the extra character in it the name is no longer model, so the table is an unknown
        // one and the default size stays.
        QTest::newRow("escaped U+FEFF in a table name")
            << u"\"\\uFEFFmodel\".size = 'x'"_s << size << u"distil-small.en"_s;
        QTest::newRow("escaped U+FEFF in a header")
            << u"[\"\\uFEFFmodel\"]\nsize = 'x'"_s << size << u"distil-small.en"_s;
        QTest::newRow("escaped U+FEFF in a key") << u"[model]\n\"\\uFEFFsize\" = 'x'"_s << size << u"distil-small.en"_s;
        QTest::newRow("escaped U+FEFF in a key by the line rules")
            << u"[model]\n\"\\uFEFFsize\" = 'x'\nx = 1\nx = 2"_s << size << u"distil-small.en"_s;

        // Beyond a double's range a float is infinite, as TOML readers give it.
        QTest::newRow("beyond range") << u"[audio]\nvad_threshold = 1e380"_s << vad << u"inf"_s;
        QTest::newRow("beyond range, negative") << u"[audio]\nvad_threshold = -1.5e380"_s << vad << u"-inf"_s;
        QTest::newRow("beyond range, in an inline table") << u"audio = { vad_threshold = 1e380 }"_s << vad << u"inf"_s;
        QTest::newRow("beyond range, by the line rules")
            << u"[audio]\nvad_threshold = 1e380\nx = 1\nx = 2"_s << vad << u"inf"_s;
        QTest::newRow("beyond range, quoted") << u"[audio]\nvad_threshold = '1e380'"_s << vad << u"inf"_s;

        // Line endings and byte-order mark.
        QTest::newRow("CRLF") << u"[model]\r\nsize = big\r\n"_s << size << u"big"_s;
        QTest::newRow("CRLF quoted") << u"[model]\r\nsize = \"big\"\r\n"_s << size << u"big"_s;
        // Were the mark kept as part of the first line, that line would not start with a bracket
        // and the model section would never open.
        QTest::newRow("byte-order mark before header") << u"\uFEFF[model]\nsize = big\n"_s << size << u"big"_s;
    }
    void readsField()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Comparing through fieldText lets one text column serve texts, lists, flags and numbers
        // alike.
        QCOMPARE(fieldText(ConfigReader::parse(text), rowFor(key)), expected);
    }

    // A CRLF file, or one with a byte-order mark, reads like its LF twin.
    void lineEndingsAndMarkDoNotChangeWhatIsRead()
    {
        const QDir golden(QStringLiteral(MURMEX_FIXTURES_DIR "/golden"));
        const QStringList inputs = golden.entryList({QStringLiteral("*.input.toml")});
        // With no fixtures found the loop would do nothing and the test would pass without having
        // checked anything.
        QVERIFY(!inputs.isEmpty());
        for (const QString &name : inputs) {
            QFile file(golden.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString lf = QString::fromUtf8(file.readAll());
            // Brings the fixture to plain line feeds first, however it was checked out. Otherwise
            // the replacement below would turn an existing CRLF into CR CR LF.
            lf.replace(u"\r\n"_s, u"\n"_s);
            // Works on a copy because replace changes the string it is called on, and lf is still
            // needed.
            const QString crlf = QString(lf).replace(u'\n', u"\r\n"_s);
            const ConfigDraft expected = ConfigReader::parse(lf);
            for (const QString &variant : {crlf, QString(QChar(0xfeff) + lf), QString(QChar(0xfeff) + crlf)}) {
                const ConfigDraft parsed = ConfigReader::parse(variant);
                for (const ConfigKey &row : configKeys)
                    QCOMPARE(fieldText(parsed, row), fieldText(expected, row));
            }
        }
    }

    // Where a multi-line value ends depends only on the lines from its start on, however many unclosed
    // values came before it and wherever key lines stop them.
    void valueSpansDependOnlyOnWhatFollows()
    {
        // The pieces mix openings, closings, headers, key lines and strings that hold brackets or
        // equals signs, so that random sequences leave values unclosed, nested or cut off. No
        // piece contains a line break; a piece must stay one line for the indices below to fit.
        const QStringList pool = {
            u"x = ["_s,           u"x = [ ["_s,    u"]"_s,           u"] ]"_s,      u"[a]"_s,         u"x = _s, u"_s,
            u"x = \"\"\""_s,      u"\"\"\""_s,     u"\"abc"_s,       u"'a'"_s,      u"x = [ \"]\""_s, u"# ]"_s,
            u"x = { a = ["_s,     u"}"_s,          u"[1, [2]]"_s,    QString(),     u"y = 1"_s,       u"\\\"\"\""_s,
            u"\"k\" . 'l' = 1"_s, u"a.b = ["_s,    u"\"a = b\","_s,  u"\"\"\" ]"_s, u"''' ,"_s,       u"] }"_s,
            u"x = [ {"_s,         u"{ a = 1 },"_s, u"  'q'=[ '''"_s, u"z = ]"_s,    u"k ="_s};
        // The fixed seed gives the same texts on every run, so a failure can be repeated.
        QRandomGenerator random(20261221);
        for (int round = 0; round < 400; ++round) {
            QStringList lines;
            // Gives 2 to 41 lines, as bounded(40) returns 0 to 39.
            const int count = 2 + int(random.bounded(40));
            for (int i = 0; i < count; ++i)
                lines.append(pool[random.bounded(pool.size())]);
            const QString text = lines.join(u'\n');
            // Rules::Lines asks for the line rules outright, so a random text that happens to be
            // valid TOML is still tested under them.
            const ConfigText whole(text, ConfigText::Rules::Lines);
            // Indexing by i relies on lines() having an entry for each joined line, including
            // blank ones and those inside a value.
            for (qsizetype i = 0; i < count; ++i) {
                const ConfigText::Line &line = whole.lines()[i];
                // A line inside another value may look like a key, and would be one at the start
                // of a suffix, so only lines that are keys in the whole text can be compared.
                if (line.kind != ConfigText::Kind::Key)
                    continue;
                const ConfigText suffix(text.mid(line.start), ConfigText::Rules::Lines);
                QCOMPARE(suffix.lines()[0].kind, ConfigText::Kind::Key);
                QCOMPARE(suffix.lines()[0].last, line.last - i);
            }
        }
    }

    // TOML as the corpus spells it: every valid file is TOML and no invalid one is, but for the files whose
    // fault lies in bytes that are no UTF-8, which the file's reading refuses before any of this.
    void corpusIsTomlExactly_data()
    {
        QTest::addColumn<TomlCorpus>("corpus");
        for (const TomlCorpus &corpus : tomlCorpora())
            QTest::newRow(qPrintable(corpus.name)) << corpus;
    }
    void corpusIsTomlExactly()
    {
        QFETCH(TomlCorpus, corpus);
        const QStringList valid = corpus.files(u"valid"_s);
        const QStringList invalid = corpus.files(u"invalid"_s);
        qInfo("%s corpus at %s: %d valid files, %d invalid", qPrintable(corpus.name), qPrintable(corpus.root),
              int(valid.size()), int(invalid.size()));
        // A missing corpus fails the test; with empty lists the loop below would have nothing to
        // judge.
        QVERIFY2(!valid.isEmpty() && !invalid.isEmpty(), qPrintable(u"no TOML corpus at "_s + corpus.root));
        int rejected = 0;
        QStringList accepted;
        for (const QString &path : valid + invalid) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // A decoder carries state from one call to the next, so each file gets a new one. The
            // flag keeps a leading byte-order mark as U+FEFF, which the decoder would otherwise
            // drop, and so leaves its handling to ConfigText.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            const bool toml = ConfigText(decoder(bytes)).isToml();
            if (valid.contains(path)) {
                QVERIFY2(toml, qPrintable(path));
                continue;
            }
            // Decoding replaces malformed bytes with U+FFFD, so encoding again gives other bytes:
            // a lone FF comes back as EF BF BD. Such files are left out here, after the valid ones
            // have already been judged.
            if (QString::fromUtf8(bytes).toUtf8() != bytes)
                continue;
            // Wrongly accepted files are collected, not failed at once, so that one run names them
            // all.
            if (toml)
                accepted << QDir(corpus.root).relativeFilePath(path);
            rejected += !toml;
        }
        QVERIFY2(accepted.isEmpty(), qPrintable(accepted.join(u'\n')));
        // Guards against every invalid file having been skipped by the byte comparison, which
        // would leave accepted empty without a single rejection.
        QVERIFY(rejected > 0);
    }

    void numbersIgnoreTheLocale()
    {
        // Qt puts the program into the user's locale; a decimal comma there must not change what is read.
        const DecimalCommaLocale locale;
        // Whether such a locale can be had depends on the machine, so its absence skips the test
        // and does not fail it.
        if (!locale.isActive())
            QSKIP(qPrintable(locale.reason()));
        // The comma in 0,7 makes the text invalid TOML, so the line rules convert both numbers. A
        // conversion that followed the locale would take 0,7 as a number and stumble over the
        // point in 0.25; here the threshold is read and the volume keeps its default 0.3.
        const ConfigDraft draft = ConfigReader::parse(
            QStringLiteral("[audio]\nvad_threshold = 0.25\n[feedback]\nvolume = 0,7\n"));
        QCOMPARE(draft.vadThreshold, 0.25);
        QCOMPARE(draft.feedbackVolume, 0.3);
    }

    void notANumberIsANumber()
    {
        const ConfigDraft draft = ConfigReader::parse(QStringLiteral("[audio]\nvad_threshold = nan\n"));
        // NaN is not equal even to itself, so the check asks for the property and not for a value.
        QVERIFY(std::isnan(draft.vadThreshold));
    }

    // Builds a text from configKeys itself, so a row added to the table is covered without
    // touching this test, provided its form fits one of the three values below.
    void everyKeyOfTheTableIsRead()
    {
        QString text;
        for (const ConfigKey &row : configKeys) {
            // A form that is neither flag nor number gets a quoted text made from its key, so text
            // fields with different keys cannot be swapped unnoticed. 0.125 is 2^-3, which a
            // double holds exactly.
            const QString value = row.form == ValueForm::Flag ? u"false"_s
                : row.form == ValueForm::Number               ? u"0.125"_s
                                                              : u"'v-"_s + toQString(row.key) + u"'"_s;
            // Writes a header for every row, so sections with several keys, such as hotkeys, open
            // more than once. That is no TOML, and the text is read by the line rules, which let a
            // section continue in a later block.
            text += u"[" + toQString(row.section) + u"]\n" + toQString(row.key) + u" = " + value + u"\n";
        }
        const ConfigDraft draft = ConfigReader::parse(text);
        for (const ConfigKey &row : configKeys) {
            const QString expected = row.form == ValueForm::Flag ? u"false"_s
                : row.form == ValueForm::Number                  ? u"0.125"_s
                                                                 : u"v-"_s + toQString(row.key);
            QCOMPARE(fieldText(draft, row), expected);
        }
    }
};

// Supplies a main without a GUI application, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestConfigReader)
#include "tst_configreader.moc"

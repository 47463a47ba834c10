/*
 * Feeds small configuration texts to ConfigReader::parse and checks the ConfigDraft that comes
 * back, mostly by turning its fields into text with fieldText and comparing that with an expected
 * string. The largest test is table-driven: its data function adds rows of text, section.key and
 * expected value, and the test body runs once per row. Two tests go below the reader and build
 * ConfigText directly, one to check where multi-line values end, one to check which texts count as
 * TOML. The tests share only the configKeys table, which they read and never change, so they can
 * run in any order.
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

namespace {

// Finds the table row for a name such as "hotkeys.mode" by joining section and key of one row
// after another. The reference points into configKeys, so nothing is copied.
const ConfigKey &rowFor(QStringView sectionKey)
{
    for (const ConfigKey &row : configKeys) {
        if (sectionKey == QString(toQString(row.section) + u'.' + toQString(row.key)))
            return row;
    }
    // A misspelt name in a test row stops the whole program here instead of passing unnoticed.
    // qFatal does not return, which is why no return statement follows.
    qFatal("no such key");
}

} // namespace

// QTest keeps column values as metatypes, so addColumn and QFETCH can carry a TomlCorpus only once
// it is one. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TomlCorpus)

class TestConfigReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows that hold familiar key names but never inside a section that owns them, so no field may
    // move from its default.
    void emptyAndUnrelatedTextsGiveDefaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("only comments") << QStringLiteral("# [hotkeys]\n# mode = 'x'\n");
        QTest::newRow("keys before any header") << QStringLiteral("mode = 'x'\nsize = 'big'\n[other]\n");
        QTest::newRow("other sections") << QStringLiteral("[misc]\nmode = 'x'\nenabled = false\n");
        // With "\r" alone the whole text is one line. Its first bracket pair is then followed by
        // more text, so it opens no section and nothing is read.
        QTest::newRow("lone carriage returns are no line breaks")
            << QStringLiteral("[hotkeys]\rmode = 'x'\r[model]\rsize = 'big'\r");
    }
    // Compares with a default-constructed draft rather than with literals, so a changed default
    // needs no change here.
    void emptyAndUnrelatedTextsGiveDefaults()
    {
        QFETCH(QString, text);
        const ConfigDraft parsed = ConfigReader::parse(text);
        const ConfigDraft defaults;
        for (const ConfigKey &row : configKeys)
            QCOMPARE(fieldText(parsed, row), fieldText(defaults, row));
    }

    // Expected values are in the form fieldText gives. Where a row expects push_to_talk,
    // distil-small.en or a threshold of 0.5 although its text says something else, that is the
    // field's default: the row asserts that the key was not read.
    void readsField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString mode = QStringLiteral("hotkeys.mode");
        const QString trigger = QStringLiteral("hotkeys.trigger");
        const QString size = QStringLiteral("model.size");
        const QString paste = QStringLiteral("output.auto_paste");
        const QString vad = QStringLiteral("audio.vad_threshold");

        // A text is TOML only when it defines nothing twice and its dates exist; else the line rules read it,
        // and they read no key above the first header.
        const QString top = u"hotkeys.mode = 'x'\n"_qs;
        // The dotted key in top works as a probe for which rules read the text. If the whole text
        // is TOML, mode becomes x; if the line rules take over, the key stands above the first
        // header, is skipped, and mode stays push_to_talk.
        QTest::newRow("TOML reads a dotted key at the top") << top + u"[y]\n"_qs << mode << u"x"_qs;
        QTest::newRow("a key twice is no TOML") << top + u"d = 1\nd = 2\n"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("a table twice is no TOML") << top + u"[x]\n[x]\n"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("a table by dotted keys, then by a header, is no TOML")
            << top + u"x.y = 1\n[x]\n"_qs << mode << u"push_to_talk"_qs;
        // [x.y] has already defined table y, so y.z under [x] would add to a finished table.
        QTest::newRow("a header's table reached by dotted keys is no TOML")
            << top + u"[x.y]\n[x]\ny.z = 1\n"_qs << mode << u"push_to_talk"_qs;
        // An inline table is complete at its closing brace; no later header may add to it.
        QTest::newRow("an inline table extended is no TOML") << top + u"x = {}\n[x.y]\n"_qs << mode << u"push_to_talk"_qs;
        // a already holds the number 1, so a.b cannot treat it as a table.
        QTest::newRow("a key twice in an inline table is no TOML")
            << top + u"x = { a = 1, a.b = 2 }\n"_qs << mode << u"push_to_talk"_qs;
        // [[x]] may only append to an array that such headers built, not to one written as a
        // value.
        QTest::newRow("an array where a table is meant is no TOML")
            << top + u"x = [ 1 ]\n[[x]]\n"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("30 February is no TOML") << top + u"d = 2023-02-30\n"_qs << mode << u"push_to_talk"_qs;
        // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by
        // 400 and has one.
        QTest::newRow("29 February of a common year is no TOML")
            << top + u"d = 1900-02-29T10:00:00Z\n"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("29 February of a leap year") << top + u"d = 2000-02-29\n"_qs << mode << u"x"_qs;
        QTest::newRow("a sub-table of a table by dotted keys") << top + u"[x]\na.b = 1\n[x.a.c]\n"_qs << mode << u"x"_qs;
        // [x.y] creates x only in passing, so the later [x] is its first real definition and no
        // duplicate.
        QTest::newRow("a table above its sub-table") << top + u"[x.y]\n[x]\n"_qs << mode << u"x"_qs;
        // Each [[x]] starts a new element, and [x.y] belongs to the latest one, so the second
        // [x.y] defines a different table.
        QTest::newRow("tables of an array") << top + u"[[x]]\n[x.y]\n[[x]]\n[x.y]\n"_qs << mode << u"x"_qs;
        QTest::newRow("the same key in two inline tables") << top + u"x = [{ a = 1 }, { a = 2 }]\n"_qs << mode << u"x"_qs;

        // Headers.
        QTest::newRow("plain header") << u"[hotkeys]\nmode = abc"_qs << mode << u"abc"_qs;
        // The bare word abc is no TOML value, so these header rows exercise the line rules.
        QTest::newRow("blanks inside brackets") << u"[ hotkeys ]\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("indented header") << u"  \t[hotkeys]\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("comment after header") << u"[hotkeys] # keys\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("quoted header") << u"[\"hotkeys\"]\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("literal quoted header") << u"[ 'hotkeys' ]#c\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("header case counts") << u"[Hotkeys]\nmode = abc"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("array of tables") << u"[[hotkeys]]\nmode = abc"_qs << mode << u"push_to_talk"_qs;
        // A header with no name still ends the section before it; mode then belongs to no known
        // section.
        QTest::newRow("empty header") << u"[hotkeys]\n[]\nmode = abc"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("dotted header") << u"[hotkeys.extra]\nmode = abc"_qs << mode << u"push_to_talk"_qs;
        // Inside quotes the dot is part of a single name and does not separate a section from a
        // sub-table.
        QTest::newRow("quoted dotted name") << u"[\"hotkeys.x\"]\nmode = abc"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("commented header switches section")
            << u"[hotkeys]\n[model] # engine\nmode = abc"_qs << mode << u"push_to_talk"_qs;
        // Only a comment may follow the closing bracket. Otherwise the line is no header and the
        // section before it stays current, so mode still lands in hotkeys.
        QTest::newRow("text after header is no header")
            << u"[hotkeys]\n[model] engine\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("combining mark after bracket is no header")
            << u"[hotkeys]\n[model]\u0301\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("section in two blocks") << u"[hotkeys]\n[model]\n[hotkeys]\nmode = abc"_qs << mode << u"abc"_qs;

        // Keys and plain values.
        QTest::newRow("bare") << u"[hotkeys]\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("no spaces") << u"[hotkeys]\nmode=abc"_qs << mode << u"abc"_qs;
        QTest::newRow("comment after bare") << u"[hotkeys]\nmode = abc # note"_qs << mode << u"abc"_qs;
        // A hash at the very start of a bare value opens no comment. Leading hashes are dropped
        // and the rest is kept, so #abc gives abc and ### gives an empty text.
        QTest::newRow("leading hash") << u"[hotkeys]\nmode = #abc"_qs << mode << u"abc"_qs;
        QTest::newRow("only hashes") << u"[hotkeys]\nmode = ###"_qs << mode << QString();
        QTest::newRow("empty value") << u"[hotkeys]\nmode ="_qs << mode << QString();
        QTest::newRow("second equals sign") << u"[hotkeys]\nmode = a = b"_qs << mode << u"a = b"_qs;
        QTest::newRow("key case counts") << u"[hotkeys]\nMode = abc"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("longer key") << u"[hotkeys]\nmodes = abc"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("double-quoted key") << u"[hotkeys]\n\"mode\" = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("literal key") << u"[hotkeys]\n'mode' = abc"_qs << mode << u"abc"_qs;
        // Under the line rules a sign counts only when it stands alone as a character. U+0301
        // merges with the equals sign before it, so the line has no separator and is no key line.
        // The hash and comma rows with such marks rest on the same rule.
        QTest::newRow("equals sign with combining mark")
            << u"[hotkeys]\nmode =\u0301 abc"_qs << mode << u"push_to_talk"_qs;
        // U+0600 attaches to the character after it, so this hash is not a character of its own
        // and starts no comment.
        QTest::newRow("hash after a prepended mark") << u"[hotkeys]\nmode = a\u0600#b"_qs << mode << u"a\u0600#b"_qs;
        QTest::newRow("hash with combining mark") << u"[hotkeys]\nmode = a#\u0301b"_qs << mode << u"a#\u0301b"_qs;
        QTest::newRow("unclosed quote is trimmed") << u"[hotkeys]\nmode = \"abc"_qs << mode << u"abc"_qs;
        // TOML refuses a repeated key, but the line rules read on and let the later line overwrite
        // the earlier one.
        QTest::newRow("last occurrence wins") << u"[hotkeys]\nmode = a\nmode = b"_qs << mode << u"b"_qs;

        // Strings.
        QTest::newRow("basic") << u"[hotkeys]\nmode = \"abc\""_qs << mode << u"abc"_qs;
        QTest::newRow("literal") << u"[hotkeys]\nmode = 'abc'"_qs << mode << u"abc"_qs;
        QTest::newRow("comment after string") << u"[hotkeys]\nmode = \"abc\" # note"_qs << mode << u"abc"_qs;
        QTest::newRow("hash inside string") << u"[hotkeys]\nmode = \"a#b\""_qs << mode << u"a#b"_qs;
        QTest::newRow("apostrophe inside string") << u"[hotkeys]\nmode = \"it's\""_qs << mode << u"it's"_qs;
        // Backslashes are doubled for C++. The reader sees \t, \\, \" and \n inside the quotes and
        // has to resolve them itself.
        QTest::newRow("escapes") << u"[hotkeys]\nmode = \"a\\tb\\\\c\\\"d\\n\""_qs << mode << u"a\tb\\c\"d\n"_qs;
        QTest::newRow("unicode escapes") << u"[hotkeys]\nmode = \"\\u00e9\\U0001F600\""_qs << mode << u"é😀"_qs;
        // U+D800 is half of a surrogate pair and no character by itself, so the escape cannot be
        // resolved and its six characters stay in the value.
        QTest::newRow("surrogate escape stays as written")
            << u"[hotkeys]\nmode = \"\\uD800\""_qs << mode << u"\\uD800"_qs;
        // Text after the closing quote means the value is not a string. It is then trimmed like a
        // bare one: the opening quote goes and the inner quote stays.
        QTest::newRow("text after the string is no string") << u"[hotkeys]\nmode = \"ab\" c"_qs << mode << u"ab\" c"_qs;
        QTest::newRow("literal keeps backslashes") << u"[hotkeys]\nmode = 'a\\tb'"_qs << mode << u"a\\tb"_qs;
        QTest::newRow("blank inside quotes stays") << u"[hotkeys]\nmode = \" a \""_qs << mode << u" a "_qs;
        QTest::newRow("triple basic") << u"[hotkeys]\nmode = \"\"\"a\"b\"\"\""_qs << mode << u"a\"b"_qs;
        QTest::newRow("triple literal") << u"[hotkeys]\nmode = '''it's'''"_qs << mode << u"it's"_qs;
        // Of the five quotes at the end, the last three close the string and the two before them
        // belong to the value.
        QTest::newRow("quotes before closing delimiter") << u"[hotkeys]\nmode = '''a'''''"_qs << mode << u"a''"_qs;
        // The line break straight after the opening delimiter is dropped. The backslash at the end
        // of a line swallows the break and the blanks that follow, which joins ab and cd; the
        // break before ef is kept.
        QTest::newRow("multi-line basic")
            << u"[hotkeys]\nmode = \"\"\"\nab\\\n   cd\nef\"\"\""_qs << mode << u"abcd\nef"_qs;
        // Line breaks inside a value come out as "\n" even when the text uses CRLF.
        QTest::newRow("multi-line literal in CRLF text")
            << u"[hotkeys]\r\nmode = '''\r\nab\r\ncd'''\r\n"_qs << mode << u"ab\ncd"_qs;

        // Hotkey lists.
        QTest::newRow("array") << u"[hotkeys]\ntrigger = [\"shift+super\", \"esc\"]"_qs << trigger
                               << u"shift+super, esc"_qs;
        // Lists are compared as one text with the items joined by a comma and a blank, whatever
        // spacing the source had.
        QTest::newRow("array of literals") << u"[hotkeys]\ntrigger = [ 'a','b' ]"_qs << trigger << u"a, b"_qs;
        QTest::newRow("string") << u"[hotkeys]\ntrigger = \"shift+super\""_qs << trigger << u"shift+super"_qs;
        QTest::newRow("string with commas") << u"[hotkeys]\ntrigger = 'a,b , c'"_qs << trigger << u"a, b, c"_qs;
        QTest::newRow("strings listed without brackets")
            << u"[hotkeys]\ntrigger = \"a\", 'b'"_qs << trigger << u"a, b"_qs;
        QTest::newRow("bare list") << u"[hotkeys]\ntrigger = shift+super, esc"_qs << trigger << u"shift+super, esc"_qs;
        // A hash in a bare list starts no comment, unlike in a plain bare value, so the second
        // item is "b # c".
        QTest::newRow("bare list keeps comment") << u"[hotkeys]\ntrigger = a, b # c"_qs << trigger << u"a, b # c"_qs;
        QTest::newRow("empty array") << u"[hotkeys]\ntrigger = []"_qs << trigger << QString();
        QTest::newRow("empty item") << u"[hotkeys]\ntrigger = [\"\"]"_qs << trigger << QString();
        QTest::newRow("comment after array")
            << u"[hotkeys]\ntrigger = [\"shift+super\"] # note"_qs << trigger << u"shift+super"_qs;
        QTest::newRow("backslash item") << u"[hotkeys]\ntrigger = [\"ctrl+\\\\\"]"_qs << trigger << u"ctrl+\\"_qs;
        QTest::newRow("apostrophe item") << u"[hotkeys]\ntrigger = [\"'\", \"ctrl+'\"]"_qs << trigger << u"', ctrl+'"_qs;
        QTest::newRow("bracket inside item") << u"[hotkeys]\ntrigger = [\"]\", \"[\"]"_qs << trigger << u"], ["_qs;
        QTest::newRow("comma with combining mark") << u"[hotkeys]\ntrigger = a,\u0301b"_qs << trigger << u"a,\u0301b"_qs;
        // The commented header and the comma before the closing bracket must not end the array
        // early or add an item. The bare abc on the last line keeps the text from being TOML, so
        // it is the line rules that are tested.
        QTest::newRow("multi-line array")
            << u"[hotkeys]\ntrigger = [\n  \"a\", # first\n  # [model]\n  'b',\n]\nmode = abc"_qs << trigger
            << u"a, b"_qs;
        QTest::newRow("multi-line array in CRLF text")
            << u"[hotkeys]\r\ntrigger = [\r\n  \"a\",\r\n  \"b\"\r\n]\r\n"_qs << trigger << u"a, b"_qs;
        // No bracket closes the array before the next key line, so the value is cut back to its
        // first line, a lone bracket without items. The row after this one checks that the lines
        // below are then read normally.
        QTest::newRow("unclosed array is one line")
            << u"[hotkeys]\ntrigger = [\n\"a\"\nmode = abc"_qs << trigger << QString();
        QTest::newRow("line after unclosed array is read")
            << u"[hotkeys]\ntrigger = [\n\"a\"\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("inner lines of another key's array are no headers")
            << u"[hotkeys]\nother = [\n[1, 2, [3]],\n[\"x\"]\n]\nmode = abc"_qs << mode << u"abc"_qs;
        QTest::newRow("inner lines of a multi-line string are no keys")
            << u"[hotkeys]\nnote = \"\"\"\n[model]\nmode = inner\n\"\"\"\n"_qs << mode << u"push_to_talk"_qs;
        // A basic string cannot cross a line break, so the unclosed "abc means x can never close.
        // It shrinks to its own line, and [model] is a header again.
        QTest::newRow("unterminated string ends a multi-line array")
            << u"[hotkeys]\nx = [\n\"abc\n[model]\nsize = big\n]\n"_qs << size << u"big"_qs;
        // A value that closes inside one that never does, and one that does not close either.
        QTest::newRow("closing value inside an unclosed one")
            << u"x = [ [\ny = [\n[model]\n]\nsize = big\n"_qs << size << u"distil-small.en"_qs;
        // In the row above, y opens one bracket and closes two lines later, so [model] is an item
        // and size has no section. Here y opens two and only one is closed before the line size =
        // big, so y is one line and [model] is a header.
        QTest::newRow("unclosed value inside an unclosed one")
            << u"x = [ [\ny = [ [\n]\n[model]\nsize = big\n"_qs << size << u"big"_qs;
        QTest::newRow("array after an unclosed multi-line string")
            << u"s = \'\'\'\n[hotkeys]\nt = [\n]\nmode = abc\n"_qs << mode << u"abc"_qs;
        // A key line ends a value that has not closed: it never closes, whatever follows.
        QTest::newRow("key line after an unclosed array is read")
            << u"[hotkeys]\nx = [\n\"a\",\nmode = abc\n]\n"_qs << mode << u"abc"_qs;
        // The line break inside the string does not end the array, but once the string has closed,
        // mode=abc is a key line and does.
        QTest::newRow("key line after a string closed inside an unclosed array is read")
            << u"[hotkeys]\nx = [ '''\na\n''',\n  mode=abc\n]\n"_qs << mode << u"abc"_qs;
        // A key line is recognised in all its spellings here: a quoted part holding an escaped
        // quote, a literal part and a bare part, with blanks around a dot.
        QTest::newRow("quoted and dotted keys end an unclosed array")
            << u"[hotkeys]\nx = [\n\"q\\\"\" . 'r'.s = 1\n[model]\nsize = big\n]\n"_qs << size << u"big"_qs;
        // Only the first line of the unclosed array counts, so a is kept and the 'b' after the key
        // line is lost.
        QTest::newRow("unclosed array after a key line is read alone")
            << u"[hotkeys]\ntrigger = [ 'a',\nx = 1\n'b' ]\n"_qs << trigger << u"a"_qs;
        // The equals signs here lie inside strings or a comment, so none of these lines is a key
        // line and the array runs on to its closing bracket.
        QTest::newRow("text that only looks like a key goes on")
            << u"[hotkeys]\nx = [\n\"mode = a\", 'k'\n, \"=\",\n# k = 1\n[ \"model\" ]\n]\nmode = abc\n"_qs << mode
            << u"abc"_qs;
        QTest::newRow("headers inside a nested array stay inner lines")
            << u"[hotkeys]\nother = [\n  [ \"model\" ],\n  [ 'a', [3]],\n[ 'model' ]\n]\nmode = abc\n"_qs << mode
            << u"abc"_qs;
        QTest::newRow("key lines inside strings of an array stay inner lines")
            << u"[hotkeys]\nx = [ \"\"\"\nmode = inner\n\"\"\", '''\n'mode' = inner\n''' ]\n"_qs << mode
            << u"push_to_talk"_qs;
        // Inside a string neither key lines nor headers count. After it the section is still
        // hotkeys, so size = big does not reach the model either.
        QTest::newRow("key lines inside a multi-line string stay inner lines")
            << u"[hotkeys]\nnote = '''\nmode = inner\n[model]\nsize = inner'''\nsize = big\n"_qs << mode
            << u"push_to_talk"_qs;
        // Brackets and braces nest in each other, so the value ends at the brace and not at the
        // bracket before it.
        QTest::newRow("inline table holding a multi-line array")
            << u"[hotkeys]\nt = { a = [\n1,\n] }\nmode = abc\n"_qs << mode << u"abc"_qs;

        // A TOML text is read as TOML reads it, whatever its comments and strings hold.
        QTest::newRow("keycap comment") << u"[hotkeys]\nmode = 'toggle' #\uFE0F\u20E3 hotkey"_qs << mode << u"toggle"_qs;
        // TOML starts a comment at the hash whatever follows it. The line rules would join the
        // hash with the mark and take the rest as part of the value.
        QTest::newRow("combining mark after a comment's hash")
            << u"[audio]\nvad_threshold = 0.25 #\u0301 tuned"_qs << vad << u"0.25"_qs;
        QTest::newRow("item after such a comment")
            << u"[hotkeys]\ntrigger = [\n  'a', #\u0301 x\n  'b',\n]"_qs << trigger << u"a, b"_qs;
        QTest::newRow("comma hotkeys") << u"[hotkeys]\ntrigger = [ 'ctrl+,', ',' ]"_qs << trigger << u"ctrl+,, ,"_qs;
        // The comma after the plus sign is the key itself. Splitting at every comma would tear
        // ctrl+, apart, and the joined text would no longer equal the input.
        QTest::newRow("comma hotkey in a string")
            << u"[hotkeys]\ntrigger = 'ctrl+,, esc'"_qs << trigger << u"ctrl+,, esc"_qs;
        QTest::newRow("key lines in an inline table's string")
            << u"[hotkeys]\nmode = 'real'\nx = { s = '''\n[hotkeys]\nmode = 'inner'\n''' }"_qs << mode << u"real"_qs;
        QTest::newRow("key lines in a dotted key's string")
            << u"[hotkeys]\nmode = 'real'\n\"a=b\".t = \"\"\"\nmode = 'inner'\n\"\"\""_qs << mode << u"real"_qs;
        QTest::newRow("dotted key at the top") << u"hotkeys.mode = 'dotted'\n[model]\n"_qs << mode << u"dotted"_qs;
        QTest::newRow("quoted dotted key at the top") << u"\"model\" . 'size' = 'big'\n"_qs << size << u"big"_qs;
        QTest::newRow("inline table at the top") << u"model = { size = 'big', device = 'cpu' }\n"_qs << size << u"big"_qs;
        // Here mode is a table holding x and not a value, so the field keeps its default.
        QTest::newRow("dotted key inside a table is another key")
            << u"[hotkeys]\nmode.x = 'a'\n"_qs << mode << u"push_to_talk"_qs;
        QTest::newRow("another type: a string for a flag") << u"[output]\nauto_paste = 'TRUE'"_qs << paste << u"true"_qs;
        QTest::newRow("another type: an integer for a text") << u"[hotkeys]\nmode = 5"_qs << mode << u"5"_qs;
        QTest::newRow("another type: numbers for hotkeys") << u"[hotkeys]\ntrigger = [1, 2]"_qs << trigger << u"1, 2"_qs;
        // TOML allows a blank instead of T between date and time. A reader that refused the value
        // could miss what comes after it.
        QTest::newRow("date and time value")
            << u"[hotkeys]\nmode = 1979-05-27 07:32:00Z\n[model]\nsize = 'big'"_qs << size << u"big"_qs;

        // Flags.
        QTest::newRow("True") << u"[output]\nauto_paste = True"_qs << paste << u"true"_qs;
        QTest::newRow("quoted TRUE") << u"[output]\nauto_paste = \"TRUE\""_qs << paste << u"true"_qs;
        // A flag is on for the word true in any case, quoted or not. The words yes and 1 do not
        // count as true, nor does an empty value.
        QTest::newRow("yes") << u"[output]\nauto_paste = yes"_qs << paste << u"false"_qs;
        QTest::newRow("1") << u"[output]\nauto_paste = 1"_qs << paste << u"false"_qs;
        QTest::newRow("empty flag") << u"[output]\nauto_paste ="_qs << paste << u"false"_qs;

        // Numbers.
        QTest::newRow("decimal") << u"[audio]\nvad_threshold = 0.25"_qs << vad << u"0.25"_qs;
        QTest::newRow("quoted number") << u"[audio]\nvad_threshold = \"0.25\""_qs << vad << u"0.25"_qs;
        QTest::newRow("integer") << u"[audio]\nvad_threshold = 5"_qs << vad << u"5"_qs;
        QTest::newRow("signed exponent") << u"[audio]\nvad_threshold = +2.5e-1 # x"_qs << vad << u"0.25"_qs;
        // The exponent is a power of two: 1 times 2 to the power of -2 is 0.25. TOML has no such
        // form, so the line rules accept it.
        QTest::newRow("hexadecimal float") << u"[audio]\nvad_threshold = 0x1p-2"_qs << vad << u"0.25"_qs;
        // A TOML text gives its numbers in every form TOML has.
        QTest::newRow("underscore") << u"[audio]\nvad_threshold = 1_000"_qs << vad << u"1000"_qs;
        QTest::newRow("octal") << u"[audio]\nvad_threshold = 0o7"_qs << vad << u"7"_qs;
        QTest::newRow("binary") << u"[audio]\nvad_threshold = 0b1"_qs << vad << u"1"_qs;
        QTest::newRow("hexadecimal") << u"[audio]\nvad_threshold = 0x10"_qs << vad << u"16"_qs;
        QTest::newRow("underscore in fraction") << u"[audio]\nvad_threshold = 0.3_5"_qs << vad << u"0.35"_qs;
        // The number is 2^64 - 1, which a double cannot hold. It rounds to 2^64, and the expected
        // text shows the shortest digits that name that double.
        QTest::newRow("integer beyond 64 bits")
            << u"[audio]\nvad_threshold = 18446744073709551615"_qs << vad << u"18446744073709552000"_qs;
        QTest::newRow("signed infinity") << u"[audio]\nvad_threshold = +inf"_qs << vad << u"inf"_qs;
        // The bare y makes the whole text no TOML. The line rules do not know underscores in
        // numbers, so the threshold stays at its default, while the same number in a TOML text is
        // read as 1000.
        QTest::newRow("underscore in a text that is no TOML")
            << u"[audio]\nvad_threshold = 1_000\nx = y"_qs << vad << u"0.5"_qs;
        QTest::newRow("word") << u"[audio]\nvad_threshold = abc"_qs << vad << u"0.5"_qs;
        QTest::newRow("decimal comma") << u"[audio]\nvad_threshold = 0,25"_qs << vad << u"0.5"_qs;
        // Blanks inside quotes belong to the value, and a number with a blank in front is refused.
        QTest::newRow("blank inside quotes") << u"[audio]\nvad_threshold = \" 0.25\""_qs << vad << u"0.5"_qs;
        QTest::newRow("trailing garbage") << u"[audio]\nvad_threshold = 0.25x"_qs << vad << u"0.5"_qs;
        QTest::newRow("infinity") << u"[audio]\nvad_threshold = -inf"_qs << vad << u"-inf"_qs;
        QTest::newRow("overflow is infinite") << u"[audio]\nvad_threshold = 1e999"_qs << vad << u"inf"_qs;
        QTest::newRow("underflow is zero") << u"[audio]\nvad_threshold = 1e-999"_qs << vad << u"0"_qs;
        // A value that is no number is skipped and does not reset the field, so the 0.7 read
        // before it stays.
        QTest::newRow("last number wins") << u"[audio]\nvad_threshold = 0.7\nvad_threshold = abc"_qs << vad << u"0.7"_qs;

        // Line endings and byte-order mark.
        QTest::newRow("CRLF") << u"[model]\r\nsize = big\r\n"_qs << size << u"big"_qs;
        QTest::newRow("CRLF quoted") << u"[model]\r\nsize = \"big\"\r\n"_qs << size << u"big"_qs;
        QTest::newRow("byte-order mark before header") << u"\uFEFF[model]\nsize = big\n"_qs << size << u"big"_qs;
    }
    // Going through fieldText lets one column of strings cover texts, lists, flags and numbers
    // alike.
    void readsField()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(fieldText(ConfigReader::parse(text), rowFor(key)), expected);
    }

    // A CRLF file, or one with a byte-order mark, reads like its LF twin.
    void lineEndingsAndMarkDoNotChangeWhatIsRead()
    {
        const QDir golden(QStringLiteral(MURMEX_FIXTURES_DIR "/golden"));
        const QStringList inputs = golden.entryList({QStringLiteral("*.input.toml")});
        // With a wrong directory the list would be empty and the loop would pass without having
        // checked anything.
        QVERIFY(!inputs.isEmpty());
        for (const QString &name : inputs) {
            QFile file(golden.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString lf = QString::fromUtf8(file.readAll());
            // The fixtures may have been checked out with CRLF. Without this step the next one
            // would turn "\r\n" into "\r\r\n".
            lf.replace(u"\r\n"_qs, u"\n"_qs);
            const QString crlf = QString(lf).replace(u'\n', u"\r\n"_qs);
            // The LF reading is the only reference here; whether its values are right is not this
            // test's concern.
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
        // The pool mixes lines that open, close or nest values, lines that start or end strings,
        // headers and key lines, so random sequences produce many unclosed and interleaved values.
        // No entry contains a line break, so one entry is exactly one line.
        const QStringList pool = {u"x = ["_qs,
                                  u"x = [ ["_qs,
                                  u"]"_qs,
                                  u"] ]"_qs,
                                  u"[a]"_qs,
                                  u"x = _qs, u"_qs,
                                  u"x = \"\"\""_qs,
                                  u"\"\"\""_qs,
                                  u"\"abc"_qs,
                                  u"'a'"_qs,
                                  u"x = [ \"]\""_qs,
                                  u"# ]"_qs,
                                  u"x = { a = ["_qs,
                                  u"}"_qs,
                                  u"[1, [2]]"_qs,
                                  QString(),
                                  u"y = 1"_qs,
                                  u"\\\"\"\""_qs,
                                  u"\"k\" . 'l' = 1"_qs,
                                  u"a.b = ["_qs,
                                  u"\"a = b\","_qs,
                                  u"\"\"\" ]"_qs,
                                  u"''' ,"_qs,
                                  u"] }"_qs,
                                  u"x = [ {"_qs,
                                  u"{ a = 1 },"_qs,
                                  u"  'q'=[ '''"_qs,
                                  u"z = ]"_qs,
                                  u"k ="_qs};
        // The fixed seed gives the same 400 texts in every run, so a failure can be repeated.
        QRandomGenerator random(20261221);
        for (int round = 0; round < 400; ++round) {
            QStringList lines;
            // bounded(40) gives 0 to 39, so a text has 2 to 41 lines.
            const int count = 2 + int(random.bounded(40));
            for (int i = 0; i < count; ++i)
                lines.append(pool[random.bounded(pool.size())]);
            const QString text = lines.join(u'\n');
            // Some random texts may happen to be TOML; asking for the line rules keeps them on the
            // path under test.
            const ConfigText whole(text, ConfigText::Rules::Lines);
            for (qsizetype i = 0; i < count; ++i) {
                const ConfigText::Line &line = whole.lines()[i];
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
        const QStringList valid = corpus.files(u"valid"_qs);
        const QStringList invalid = corpus.files(u"invalid"_qs);
        qInfo("%s corpus at %s: %d valid files, %d invalid", qPrintable(corpus.name), qPrintable(corpus.root),
              int(valid.size()), int(invalid.size()));
        // A missing corpus must fail the test, since empty lists would satisfy the loop below.
        QVERIFY2(!valid.isEmpty() && !invalid.isEmpty(), qPrintable(u"no TOML corpus at "_qs + corpus.root));
        int rejected = 0;
        QStringList accepted;
        for (const QString &path : valid + invalid) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // By default the decoder drops a leading byte-order mark. The flag keeps it as U+FEFF,
            // so ConfigText gets to see it. A new decoder for each file carries no state over from
            // the last one.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            const bool toml = ConfigText(decoder(bytes)).isToml();
            if (valid.contains(path)) {
                QVERIFY2(toml, qPrintable(path));
                continue;
            }
            // Broken UTF-8 decodes to replacement characters, so encoding it again gives other
            // bytes. Such a file is passed over and not counted as rejected.
            if (QString::fromUtf8(bytes).toUtf8() != bytes)
                continue;
            // Wrongly accepted files are collected and reported together after the loop, while a
            // refused valid file ends the test at once.
            if (toml)
                accepted << QDir(corpus.root).relativeFilePath(path);
            rejected += !toml;
        }
        QVERIFY2(accepted.isEmpty(), qPrintable(accepted.join(u'\n')));
        // Guards against every invalid file having been passed over as broken UTF-8, which would
        // leave nothing tested.
        QVERIFY(rejected > 0);
    }

    void numbersIgnoreTheLocale()
    {
        // Qt puts the program into the user's locale; a decimal comma there must not change what is read.
        const DecimalCommaLocale locale;
        // Not every machine has a locale with a decimal comma; without one the test would prove
        // nothing, so it is skipped with the reason.
        if (!locale.isActive())
            QSKIP(qPrintable(locale.reason()));
        // Checks both directions: 0.25 must be read although the locale writes a comma, and 0,7
        // must be refused although the locale would accept it. The volume therefore stays at its
        // default of 0.3.
        const ConfigDraft draft = ConfigReader::parse(
            QStringLiteral("[audio]\nvad_threshold = 0.25\n[feedback]\nvolume = 0,7\n"));
        QCOMPARE(draft.vadThreshold, 0.25);
        QCOMPARE(draft.feedbackVolume, 0.3);
    }

    // The word nan is taken as a number and stored, where a word such as abc would leave the
    // default of 0.5.
    void notANumberIsANumber()
    {
        const ConfigDraft draft = ConfigReader::parse(QStringLiteral("[audio]\nvad_threshold = nan\n"));
        QVERIFY(std::isnan(draft.vadThreshold));
    }

    // Writes a text with one header and one key for each table row, then checks that all of them
    // arrive. A section with several keys gets its header several times, which TOML forbids, so
    // the line rules read this text.
    void everyKeyOfTheTableIsRead()
    {
        QString text;
        for (const ConfigKey &row : configKeys) {
            // 0.125 is an exact binary fraction, so it survives conversion to text and back. Text
            // values carry the key's name, so a value stored in the wrong field shows up.
            const QString value = row.form == ValueForm::Flag ? u"false"_qs
                : row.form == ValueForm::Number               ? u"0.125"_qs
                                                              : u"'v-"_qs + toQString(row.key) + u"'"_qs;
            text += u"[" + toQString(row.section) + u"]\n" + toQString(row.key) + u" = " + value + u"\n";
        }
        const ConfigDraft draft = ConfigReader::parse(text);
        for (const ConfigKey &row : configKeys) {
            // The same values without their quotes, since quotes are not part of what is read.
            const QString expected = row.form == ValueForm::Flag ? u"false"_qs
                : row.form == ValueForm::Number                  ? u"0.125"_qs
                                                                 : u"v-"_qs + toQString(row.key);
            QCOMPARE(fieldText(draft, row), expected);
        }
    }
};

// Generates a main function with a QCoreApplication, so the tests need no display. The moc output
// is included below it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestConfigReader)
#include "tst_configreader.moc"

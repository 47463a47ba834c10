/*
 * Checks the text-level saving of a settings draft into TOML: how single values are spelled, which
 * line or tokens a new value replaces, and what happens to the rest of the text. Most cases are
 * tables of input and expected text; others run random or fixture texts and test a property. Whole
 * saves usually parse a text into a draft, change it, save it over the same text, then save once
 * more and expect no further change. Texts that are valid TOML and texts that are not are both
 * covered, since the latter are handled by simpler rules that go line by line.
 */
#include "DecimalCommaLocale.h"
#include "config/ConfigCheck.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Opens without the text flag, so CRLF endings reach the tests as they are on disk. A fixture that
// cannot be read ends the whole run, because an empty string would be a valid input and could let
// a test pass.
QString readFixture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // A byte-order mark is part of the text the store works on.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(file.readAll());
}

// The edit of the golden cases: a change in every value form, and values that need care.
void edit(ConfigDraft &draft)
{
    draft.hotkeyMode = QStringLiteral("toggle");
    // Holds two hotkeys in one text. Splitting at the comma gives "[ 'ctrl+alt', "it's" ]", so one
    // array mixes both quoting styles.
    draft.trigger = QStringLiteral("ctrl+alt, it's");
    // Backslashes need no escape in a single-quoted TOML string, so this path must come out with
    // the backslashes it has here.
    draft.modelSize = QStringLiteral("C:\\models\\small");
    draft.autoPaste = false;
    // Saved with two decimals as 0.33, so the file holds less than the draft. Saving the same
    // draft again must still give the same text.
    draft.vadThreshold = 0.333;
    draft.logLevel = QStringLiteral("debug");
}

// Lines with their own endings; the last one may have none.
QStringList linesWithEndings(const QString &text)
{
    // Splits after each LF and keeps it, so joining the parts gives the text back: "a\r\nb"
    // becomes "a\r\n" and "b". A lone CR does not split.
    QStringList lines;
    qsizetype from = 0;
    for (qsizetype lf = text.indexOf(u'\n'); lf >= 0; lf = text.indexOf(u'\n', from)) {
        lines.append(text.mid(from, lf + 1 - from));
        from = lf + 1;
    }
    // A text that ends in LF yields an empty last element, and an empty text yields one empty
    // element. Callers that match lines against a pattern must therefore accept an empty line.
    lines.append(text.mid(from));
    return lines;
}

QString withoutEnding(const QString &line)
{
    // CRLF is tested first; otherwise "a\r\n" would lose only its LF and keep a stray CR. A lone
    // CR at the end counts as content and stays.
    return line.endsWith(u"\r\n") ? line.chopped(2) : line.endsWith(u'\n') ? line.chopped(1) : line;
}

} // namespace

// Qt Test runs a slot once for every row that the slot of the same name with "_data" adds. Column
// names there must match the QFETCH names and types, which are checked only at run time.
class TestConfigWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A literal string in single quotes is the normal form. An apostrophe, or three double quotes
    // in a row, switches to a basic string in double quotes, which can hold escapes.
    void stringValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"toggle"_s << u"'toggle'"_s;
        QTest::newRow("empty") << QString() << u"''"_s;
        QTest::newRow("specials stay in a literal") << u"a\\b\"c#d=e"_s << u"'a\\b\"c#d=e'"_s;
        QTest::newRow("typographic quotes stay")
            << u"\u2018x\u2019 \u201cy\u201d"_s << u"'\u2018x\u2019 \u201cy\u201d'"_s;
        QTest::newRow("tab stays") << u"a\tb"_s << u"'a\tb'"_s;
        QTest::newRow("apostrophe makes a basic string") << u"it's"_s << u"\"it's\""_s;
        // In a basic string both the double quotes and the backslash need a backslash of their
        // own, while the apostrophe stays bare.
        QTest::newRow("basic string escapes") << u"it's \"a\\b\""_s << u"\"it's \\\"a\\\\b\\\"\""_s;
        // LF, CR, NUL, U+001F and U+007F are dropped rather than escaped. The _s suffix passes the
        // literal's length along, so the NUL in the middle does not cut the input short.
        QTest::newRow("controls removed") << u"a\nb\r\u0000c\u001f\u007fd"_s << u"'abcd'"_s;
        // Removing the control character brings two apostrophes together. Two in a row are still
        // allowed, so neither is escaped.
        QTest::newRow("controls removed in basic string") << u"'\u0008'"_s << u"\"''\""_s;
        // A literal string could hold these characters, but three double quotes in a row in the
        // saved text could close a multi-line string left open further up. Escaping each one
        // breaks the run.
        QTest::newRow("three double quotes make a basic string") << u"a\"\"\"b"_s << u"\"a\\\"\\\"\\\"b\""_s;
        QTest::newRow("two double quotes stay in a literal") << u"\"\"a\"\""_s << u"'\"\"a\"\"'"_s;
        QTest::newRow("third apostrophe of a run escaped") << u"a'''b"_s << u"\"a''\\u0027b\""_s;
        // Eight apostrophes come out as two bare, one escaped, two bare, one escaped, two bare:
        // the count starts again after each escape.
        QTest::newRow("long run of apostrophes") << u"''''''''"_s << u"\"''\\u0027''\\u0027''\""_s;
        QTest::newRow("apostrophes apart stay") << u"'a'b''c'"_s << u"\"'a'b''c'\""_s;
        // U+0085 is a control character by Unicode but is allowed in a TOML string, so it is kept,
        // unlike those removed above.
        QTest::newRow("other characters stay") << u"\u0085é😀\u00a0"_s << u"'\u0085é😀\u00a0'"_s;
    }
    void stringValue()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ConfigWriter::stringValue(text), expected);
    }

    // The hotkey text is cut at commas, pieces are trimmed, empty ones are dropped and the rest
    // are quoted one by one by the string rules.
    void arrayValue_data()
    {
        QTest::addColumn<QString>("hotkeys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two") << u"shift+super, esc"_s << u"[ 'shift+super', 'esc' ]"_s;
        QTest::newRow("one") << u"esc"_s << u"[ 'esc' ]"_s;
        // Both blanks belong to the brackets, not to the items, so an empty list shows two of them
        // side by side.
        QTest::newRow("empty") << QString() << u"[  ]"_s;
        QTest::newRow("blank pieces dropped") << u" a , ,b "_s << u"[ 'a', 'b' ]"_s;
        // Trimming goes beyond ASCII blanks: line separator, no-break space and U+0085 at the ends
        // of a piece are removed as well.
        QTest::newRow("line breaks trimmed") << u"\u2028a\n,\u00a0b\u0085"_s << u"[ 'a', 'b' ]"_s;
        // The second piece would be an empty string once its control character is removed, so it
        // is dropped like a blank one.
        QTest::newRow("control-only piece dropped") << u"a, \u0001"_s << u"[ 'a' ]"_s;
        QTest::newRow("apostrophe item") << u"ctrl+', esc"_s << u"[ \"ctrl+'\", 'esc' ]"_s;
        QTest::newRow("backslash item") << u"ctrl+\\"_s << u"[ 'ctrl+\\' ]"_s;
        // Quoting is decided per item. The first needs a basic string for its apostrophes and an
        // escape for the third; the second needs one for its three double quotes.
        QTest::newRow("quote runs in items") << u"ctrl+''', \"\"\""_s << u"[ \"ctrl+''\\u0027\", \"\\\"\\\"\\\"\" ]"_s;
        // A combining accent after the comma makes both one visible character, and that character
        // is not a separator.
        QTest::newRow("comma with combining mark is no separator") << u"a,\u0301b"_s << u"[ 'a,\u0301b' ]"_s;
        // A comma directly after a plus is the comma key, so the first comma belongs to "ctrl+,"
        // and only the second one separates.
        QTest::newRow("comma key after a plus") << u"ctrl+,, esc"_s << u"[ 'ctrl+,', 'esc' ]"_s;
        // Here the comma has nothing to separate and is read as the comma key itself.
        QTest::newRow("comma key alone") << u" , "_s << u"[ ',' ]"_s;
        // The blank between plus and comma decides: the comma no longer follows the plus directly,
        // so it separates and the first item is "a+".
        QTest::newRow("plus then a blank and a comma separates") << u"a+ ,b"_s << u"[ 'a+', 'b' ]"_s;
    }
    void arrayValue()
    {
        QFETCH(QString, hotkeys);
        QFETCH(QString, expected);
        QCOMPARE(ConfigWriter::arrayValue(hotkeys), expected);
    }

    // Two decimals below 1e15 in magnitude, and the shortest form that reads back exactly from
    // there on. Without the switch, 1e300 would be written with some three hundred digits.
    void numberValue_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0.5") << 0.5 << u"0.50"_s;
        QTest::newRow("0.3") << 0.3 << u"0.30"_s;
        QTest::newRow("0.333") << 0.333 << u"0.33"_s;
        QTest::newRow("1") << 1.0 << u"1.00"_s;
        QTest::newRow("negative zero") << -0.0 << u"-0.00"_s;
        // Doubles of this size are 0.125 apart, so the value stored is 999999999999999.875, which
        // two decimals turn into .88.
        QTest::newRow("below the shortest form") << 999999999999999.9 << u"999999999999999.88"_s;
        // From 1e15 on, the shortest form that reads back as the same value, always a float.
        QTest::newRow("large") << 1e20 << u"1e+20"_s;
        // The shortest form here has neither a point nor an exponent, so ".0" is added. Without it
        // TOML would read an integer instead of a float.
        QTest::newRow("large without an exponent") << 1234567890123456.0 << u"1234567890123456.0"_s;
        QTest::newRow("huge") << 1e300 << u"1e+300"_s;
        QTest::newRow("largest") << 1.7976931348623157e308 << u"1.7976931348623157e+308"_s;
        QTest::newRow("large negative") << -2.5e15 << u"-2.5e+15"_s;
        // TOML spells its special floats nan, inf and -inf, so even these values give a text that
        // a TOML reader accepts.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"nan"_s;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << u"inf"_s;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << u"-inf"_s;
    }
    void numberValue()
    {
        QFETCH(double, number);
        QFETCH(QString, expected);
        QCOMPARE(ConfigWriter::numberValue(number), expected);
    }

    // Below 1e15 in magnitude, the same digits as the C library's "%.2f", rounding of halfway cases included.
    void numberValueMatchesPrintf()
    {
        // 0.125 and 0.375 are exact in binary and therefore true halfway cases, where the rounding
        // rule shows: to even gives 0.12 and 0.38. 2.675 and 1.005 are stored slightly below their
        // decimal spelling and so round down. 5e-324 is the smallest positive double.
        const double numbers[] = {0.125,
                                  0.375,
                                  2.675,
                                  1.005,
                                  0.005,
                                  0.015,
                                  -0.125,
                                  5e-324,
                                  1e-3,
                                  123456.785,
                                  999999999999999.0,
                                  -123456789012345.67,
                                  0.1 + 0.2};
        for (const double number : numbers) {
            char expected[512];
            // snprintf takes the decimal sign from the process's numeric locale, so this
            // comparison needs a locale that uses a point.
            std::snprintf(expected, sizeof expected, "%.2f", number);
            QCOMPARE(ConfigWriter::numberValue(number), QString::fromLatin1(expected));
        }
    }

    // A decimal comma in the file would not be a TOML float, so the writer must give a point
    // whatever the C locale says.
    void numbersIgnoreTheLocale()
    {
        const DecimalCommaLocale locale;
        if (!locale.isActive())
            QSKIP(qPrintable(locale.reason()));
        // Shows that the C library really writes a comma at this moment. Without this check the
        // assertions below could pass under an ordinary locale and prove nothing.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.2f", 0.5);
        QCOMPARE(probe, "0,50");
        ConfigDraft draft;
        draft.feedbackVolume = 0.333;
        // The value 0,7 is no TOML, so the old line is found by the line rules. The draft was not
        // read from this text, so 0.50 is the draft's own threshold, and the feedback table is
        // added because the text lacks it.
        const QString saved = ConfigWriter::savedText(draft, QStringLiteral("[audio]\nvad_threshold = 0,7\n"));
        QVERIFY(saved.startsWith(u"[audio]\nvad_threshold = 0.50\n"));
        QVERIFY(saved.contains(u"\n[feedback]\nenabled = true\nvolume = 0.33\n"));
    }

    // Rows name a table, a key and a text. The value put in is a bare V, so an expected text shows
    // exactly where the value went and that nothing quoted or changed it.
    void replacing_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString h = QStringLiteral("hotkeys");
        const QString m = QStringLiteral("mode");

        // Which line is the key line.
        QTest::newRow("plain") << h << m << u"[hotkeys]\nmode = 'a'\n"_s << u"[hotkeys]\nmode = V\n"_s;
        QTest::newRow("keeps spaces") << h << m << u"[hotkeys]\n  mode = 'a'\n"_s << u"[hotkeys]\n  mode = V\n"_s;
        QTest::newRow("keeps a tab") << h << m << u"[hotkeys]\n\tmode = 'a'\n"_s << u"[hotkeys]\n\tmode = V\n"_s;
        // The no-break space does not hide the key, but it is not kept as indentation: only the
        // one space before it survives.
        QTest::newRow("indentation is spaces and tabs only")
            << h << m << u"[hotkeys]\n \u00a0 mode = 'a'\n"_s << u"[hotkeys]\n mode = V\n"_s;
        // The key is written anew in its plain spelling and the blanks around the equals sign
        // become one each. Dotted keys differ: savedInItsForm shows that they keep their own
        // spelling.
        QTest::newRow("quoted key spelled plainly")
            << h << m << u"[hotkeys]\n\"mode\" = 'a'\n"_s << u"[hotkeys]\nmode = V\n"_s;
        QTest::newRow("literal key") << h << m << u"[hotkeys]\n'mode'='a'\n"_s << u"[hotkeys]\nmode = V\n"_s;
        // Replacing both lines would still leave the key defined twice, so only the first changes
        // and the second stays as the file has it.
        QTest::newRow("only the first of twice")
            << h << m << u"[hotkeys]\nmode = 'a'\nmode = 'b'\n"_s << u"[hotkeys]\nmode = V\nmode = 'b'\n"_s;
        // The first block lacks the key, yet nothing is added there: an existing key line in a
        // later block of the same table comes first.
        QTest::newRow("first in text order over two blocks")
            << h << m << u"[hotkeys]\nx = 1\n[model]\n[hotkeys]\nmode = 'a'\n"_s
            << u"[hotkeys]\nx = 1\n[model]\n[hotkeys]\nmode = V\n"_s;
        QTest::newRow("spaced header") << h << m << u"[ hotkeys ]\nmode = 'a'\n"_s << u"[ hotkeys ]\nmode = V\n"_s;
        QTest::newRow("commented header")
            << h << m << u"[hotkeys] # keys\nmode = 'a'\n"_s << u"[hotkeys] # keys\nmode = V\n"_s;
        QTest::newRow("quoted header") << h << m << u"[\"hotkeys\"]\nmode = 'a'\n"_s << u"[\"hotkeys\"]\nmode = V\n"_s;
        // If the comment hid the second header, the mode line would count as part of hotkeys and
        // the model table would seem to have no such key.
        QTest::newRow("commented header ends the section")
            << QStringLiteral("model") << m << u"[hotkeys]\n[model] # engine\nmode = 'a'\n"_s
            << u"[hotkeys]\n[model] # engine\nmode = V\n"_s;

        // A rewritten line keeps the comment after its value, and the blanks before it; a "#" the value holds
        // is no comment. Texts with a key twice are no TOML, and are read by the line rules.
        const QString noToml = u"x = 1\nx = 2\n"_s;
        QTest::newRow("keeps the comment")
            << h << m << u"[hotkeys]\nmode=\"toggle\"   # mine\n"_s << u"[hotkeys]\nmode = V   # mine\n"_s;
        QTest::newRow("keeps a comment without a blank")
            << h << m << u"[hotkeys]\nmode = 'a'#mine\n"_s << u"[hotkeys]\nmode = V#mine\n"_s;
        QTest::newRow("keeps a comment after an array")
            << h << m << u"[hotkeys]\nmode = [ 'a', '#' ] # t\n"_s << u"[hotkeys]\nmode = V # t\n"_s;
        // Three lines become one. The comment inside the array goes with the value, the one after
        // the closing bracket stays, and the new line takes the CRLF of the value's last line.
        QTest::newRow("keeps the comment after a value over lines")
            << h << m << u"[hotkeys]\nmode = [\n  'a', # first\n] # t\r\n"_s << u"[hotkeys]\nmode = V # t\r\n"_s;
        QTest::newRow("a hash in a string is no comment")
            << h << m << u"[hotkeys]\nmode = 'a # b'\n"_s << u"[hotkeys]\nmode = V\n"_s;
        // The word abc is no TOML value. The line rules take it as the value up to the blank
        // before the hash, and that tab is kept with the comment.
        QTest::newRow("keeps a comment by the line rules")
            << h << m << u"[hotkeys]\nmode = abc\t# note\n"_s + noToml << u"[hotkeys]\nmode = V\t# note\n"_s + noToml;
        QTest::newRow("keeps a comment after a string by the line rules")
            << h << m << u"[hotkeys]\nmode = \"a#b\" # c\n"_s + noToml << u"[hotkeys]\nmode = V # c\n"_s + noToml;
        // The hash directly follows a letter of an unquoted word, so it is part of the value and
        // the whole "a#b" is replaced.
        QTest::newRow("a hash inside a word is no comment by the line rules")
            << h << m << u"[hotkeys]\nmode = a#b\n"_s + noToml << u"[hotkeys]\nmode = V\n"_s + noToml;
        // The first hash starts the value and the second, after a blank, starts the comment. Only
        // "#abc" is replaced.
        QTest::newRow("a leading hash is no comment by the line rules")
            << h << m << u"[hotkeys]\nmode = #abc # note\n"_s + noToml << u"[hotkeys]\nmode = V # note\n"_s + noToml;
        // Hash and accent form one character, which is not a hash to the line rules. What follows
        // counts as part of the value and goes with it.
        QTest::newRow("a hash with a combining mark is no comment by the line rules")
            << h << m << u"[hotkeys]\nmode = 'a' #\u0301 c\n"_s + noToml << u"[hotkeys]\nmode = V\n"_s + noToml;

        // Lines that are not the key line get a new line inside the section.
        QTest::newRow("comment is no key line")
            << h << m << u"[hotkeys]\n# mode = 'x'\n"_s << u"[hotkeys]\nmode = V\n# mode = 'x'\n"_s;
        // Names are compared whole: "modes" and "mode_2" only begin like the key. The new line
        // goes after the last of them.
        QTest::newRow("longer and other keys") << h << m << u"[hotkeys]\nmodes = 'x'\nmode_2 = 'x'\n"_s
                                               << u"[hotkeys]\nmodes = 'x'\nmode_2 = 'x'\nmode = V\n"_s;
        // Lines above the first header belong to the top-level table, so this mode is another key
        // and stays.
        QTest::newRow("key above the first header")
            << h << m << u"mode = 'x'\n[hotkeys]\n"_s << u"mode = 'x'\n[hotkeys]\nmode = V\n"_s;
        // The accent joins the equals sign, so the line has no key at all. The table then counts
        // as having no key line, and the new one goes right under the header.
        QTest::newRow("equals sign with combining mark")
            << h << m << u"[hotkeys]\nmode =\u0301 'a'\n"_s << u"[hotkeys]\nmode = V\nmode =\u0301 'a'\n"_s;

        // Missing key in a table the text has.
        QTest::newRow("after the last key, before trailing comments and blanks")
            << h << m << u"[hotkeys]\n  a = 1\n\n  b = 2\n\n# next table\n[model]\n"_s
            << u"[hotkeys]\n  a = 1\n\n  b = 2\n  mode = V\n\n# next table\n[model]\n"_s;
        QTest::newRow("first block only") << h << m << u"[hotkeys]\na = 1\n[model]\n[hotkeys]\nb = 2\n"_s
                                          << u"[hotkeys]\na = 1\nmode = V\n[model]\n[hotkeys]\nb = 2\n"_s;
        // Put any lower, the line would fall under [hotkeys.extra] and define hotkeys.extra.mode
        // instead.
        QTest::newRow("before a sub-table") << h << m << u"[hotkeys]\na = 1\n[hotkeys.extra]\nb = 2\n"_s
                                            << u"[hotkeys]\na = 1\nmode = V\n[hotkeys.extra]\nb = 2\n"_s;
        // The end of the last value counts, not the line its key is on; an insert after "a = ["
        // would land inside the array.
        QTest::newRow("after a multi-line value")
            << h << m << u"[hotkeys]\na = [\n  1,\n]\n# c\n"_s << u"[hotkeys]\na = [\n  1,\n]\nmode = V\n# c\n"_s;
        // A break is added before the new line and none after it, so a text without a final break
        // still has none.
        QTest::newRow("header is the last line without a break") << h << m << u"[hotkeys]"_s << u"[hotkeys]\nmode = V"_s;
        QTest::newRow("key is the last line without a break")
            << h << m << u"[hotkeys]\na = 1"_s << u"[hotkeys]\na = 1\nmode = V"_s;
        QTest::newRow("CRLF insert") << h << m << u"[hotkeys]\r\na = 1\r\n"_s << u"[hotkeys]\r\na = 1\r\nmode = V\r\n"_s;
        // The break that the old last line lacked is taken from the rest of the text, so it is
        // CRLF here too.
        QTest::newRow("CRLF insert without final break")
            << h << m << u"[hotkeys]\r\na = 1"_s << u"[hotkeys]\r\na = 1\r\nmode = V"_s;
        // One line ending in LF among CRLF lines is enough for the inserted line to end in LF.
        QTest::newRow("mixed endings insert LF")
            << h << m << u"[hotkeys]\r\na = 1\n"_s << u"[hotkeys]\r\na = 1\nmode = V\n"_s;

        // Missing table.
        QTest::newRow("appended after a final break") << h << m << u"a = 1\n"_s << u"a = 1\n\n[hotkeys]\nmode = V\n"_s;
        // What is appended is the same in each case: a break, the header, a break, the key line, a
        // break. After "a = 1" the first break only ends that line; after a final break it makes a
        // blank line, and in an empty text it is the leading blank line.
        QTest::newRow("appended without a final break") << h << m << u"a = 1"_s << u"a = 1\n[hotkeys]\nmode = V\n"_s;
        QTest::newRow("appended to empty text") << h << m << QString() << u"\n[hotkeys]\nmode = V\n"_s;
        QTest::newRow("appended with CRLF") << h << m << u"a = 1\r\n"_s << u"a = 1\r\n\r\n[hotkeys]\r\nmode = V\r\n"_s;
        QTest::newRow("header inside a multi-line string is none")
            << h << m << u"s = '''\n[hotkeys]\nmode = 'a'\n'''\n"_s
            << u"s = '''\n[hotkeys]\nmode = 'a'\n'''\n\n[hotkeys]\nmode = V\n"_s;

        // Line endings, byte-order mark and values over several lines.
        QTest::newRow("CRLF keeps each ending")
            << h << m << u"[hotkeys]\r\nmode = 'a'\r\nx = 1\n"_s << u"[hotkeys]\r\nmode = V\r\nx = 1\n"_s;
        // Adding a plain LF would merge with the CR into one CRLF ending and change the old line.
        // The added break is CRLF instead, so the CR remains part of the line's content.
        QTest::newRow("a final lone CR stays the line's own")
            << QStringLiteral("tray") << u"enabled"_s << u"[hotkeys]\nmode=1\r"_s
            << u"[hotkeys]\nmode=1\r\r\n[tray]\nenabled = V\n"_s;
        // Lines end at LF only. What follows the CR is thus still on the key line and is replaced
        // along with the old value.
        QTest::newRow("lone CR stays inside the line")
            << h << m << u"[hotkeys]\nmode = 'a'\rx = 1\n"_s << u"[hotkeys]\nmode = V\n"_s;
        QTest::newRow("byte-order mark kept")
            << h << m << u"\uFEFF[hotkeys]\nmode = 'a'\n"_s << u"\uFEFF[hotkeys]\nmode = V\n"_s;
        // A [hotkeys] header next to [[hotkeys]] would define the name twice, which TOML forbids,
        // so the text is returned unchanged.
        QTest::newRow("array of tables gets nothing")
            << h << m << u"[[hotkeys]]\nmode = 'a'\n"_s << u"[[hotkeys]]\nmode = 'a'\n"_s;
        QTest::newRow("table name holding a value gets nothing")
            << h << m << u"hotkeys = 'a'\n"_s << u"hotkeys = 'a'\n"_s;
        // An empty table name means the top level, above the first header. The mark comes before
        // the indentation, and both are kept in that order.
        QTest::newRow("byte-order mark before a key line")
            << QString() << m << u"\uFEFF  mode = 'a'\n"_s << u"\uFEFF  mode = V\n"_s;
        QTest::newRow("multi-line array replaced whole")
            << h << m << u"[hotkeys]\nmode = [\n  'a', # first\n  'b',\n] # end\nx = 1\n"_s
            << u"[hotkeys]\nmode = V # end\nx = 1\n"_s;
        QTest::newRow("multi-line string replaced whole")
            << h << m << u"[hotkeys]\r\nmode = \"\"\"\r\na\r\nb\"\"\"\r\nx = 1\r\n"_s
            << u"[hotkeys]\r\nmode = V\r\nx = 1\r\n"_s;
        // The first mode line is text within the note string. Changing it would damage that string
        // and leave the real key at its old value.
        QTest::newRow("key line inside another value is none")
            << h << m << u"[hotkeys]\nnote = \"\"\"\nmode = 'inner'\n\"\"\"\nmode = 'a'\n"_s
            << u"[hotkeys]\nnote = \"\"\"\nmode = 'inner'\n\"\"\"\nmode = V\n"_s;
        // No bracket ever closes the array, so its value is taken to end with its first line.
        // Reading on to the end of the text would delete the user's remaining lines.
        QTest::newRow("unclosed array is replaced alone")
            << h << m << u"[hotkeys]\nmode = [\n'a'\n"_s << u"[hotkeys]\nmode = V\n'a'\n"_s;
        // An assignment cannot stand in an array, so the later bracket does not close this one.
        // The array counts as one line long, and the mode line is found with its indentation.
        QTest::newRow("key line after an unclosed array is the key line")
            << h << m << u"[hotkeys]\nx = [\n  'a',\n  mode = 'a'\n]\n"_s
            << u"[hotkeys]\nx = [\n  'a',\n  mode = V\n]\n"_s;
        // The same rule for headers: [hotkeys] after the unclosed array starts the table, and the
        // new line goes directly below it, before the stray bracket.
        QTest::newRow("header after an unclosed array names its table")
            << h << m << u"x = [ 'a',\ny = 1\n[hotkeys]\n]\n"_s << u"x = [ 'a',\ny = 1\n[hotkeys]\nmode = V\n]\n"_s;
        // The counterpart to the two rows above: this array does close, so the line that looks
        // like a quoted header is only an item, and the new key goes after the closing bracket.
        QTest::newRow("inner lines of a closed array are no key lines")
            << h << m << u"[hotkeys]\nx = [\n  [ \"hotkeys\" ],\n  \"mode = 'a'\",\n]\n"_s
            << u"[hotkeys]\nx = [\n  [ \"hotkeys\" ],\n  \"mode = 'a'\",\n]\nmode = V\n"_s;
        QTest::newRow("unclosed triple quote is replaced alone")
            << h << m << u"[hotkeys]\nmode = '''a\nb = 1\n"_s << u"[hotkeys]\nmode = V\nb = 1\n"_s;
    }
    void replacing()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ConfigWriter::replacing(section, key, QStringLiteral("V"), text), expected);
    }

    // A kept comment is found again by the next save, however little stands between the value and it.
    void keptCommentStaysOnTheNextSave_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("comment");
        const QString noToml = u"x = 1\nx = 2\n"_s;
        // The first save leaves a number directly before "# x", with no blank between. The second
        // save must still see a comment there, though by the line rules a hash inside a word is
        // none.
        QTest::newRow("after an empty string, by the line rules")
            << u"[feedback]\nvolume\t= \"\"# x\n"_s + noToml << u"# x"_s;
        QTest::newRow("right after a number, by the line rules")
            << u"[feedback]\nvolume = 0.7# x\n"_s + noToml << u"# x"_s;
        // The blank before the hash is part of what is kept, so the expected comment starts with
        // it; the whole of "12 apples" is the value.
        QTest::newRow("after words, by the line rules") << u"[hotkeys]\nmode = 12 apples # x\n"_s + noToml << u" # x"_s;
        QTest::newRow("right after an array, by the line rules")
            << u"[hotkeys]\ntrigger = [ 'a' ]# x\n"_s + noToml << u"# x"_s;
        QTest::newRow("right after a number") << u"[feedback]\nvolume = 0.7# x\n"_s << u"# x"_s;
        QTest::newRow("after a string over lines") << u"[hotkeys]\nmode = '''a\nb'''\t# x\r\n"_s << u"\t# x"_s;
    }
    void keptCommentStaysOnTheNextSave()
    {
        QFETCH(QString, text);
        QFETCH(QString, comment);
        ConfigDraft draft;
        edit(draft);
        const QString once = ConfigWriter::savedText(draft, text);
        const QStringList lines = linesWithEndings(once);
        // Looks for a line that ends in the comment, is longer than it and does not start with a
        // hash. So the comment must follow a value and not have moved to a line of its own.
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString &line) {
                                 const QString content = withoutEnding(line);
                                 return content.endsWith(comment) && content.size() > comment.size()
                                     && !content.startsWith(u'#');
                             }),
                 qPrintable(once));
        QCOMPARE(ConfigWriter::savedText(draft, once), once);
    }

    // Whole saves: input file, draft as loaded or edited, expected bytes.
    void savesGoldenFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("edited");
        QTest::newRow("full file, edited") << u"full"_s << true;
        QTest::newRow("CRLF, missing key and tables") << u"crlf"_s << false;
        QTest::newRow("byte-order mark") << u"bom"_s << true;
        QTest::newRow("spaced, commented and quoted headers") << u"headers"_s << true;
        QTest::newRow("multi-line values") << u"multiline"_s << true;
        QTest::newRow("missing keys in existing tables") << u"missing-keys"_s << false;
        QTest::newRow("missing tables") << u"missing-sections"_s << false;
        QTest::newRow("empty") << u"empty"_s << false;
    }
    void savesGoldenFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, edited);
        // The fixtures macro must expand to a plain string literal, as it is joined to "/golden/"
        // by literal concatenation before QStringLiteral sees it.
        const QString base = QStringLiteral(MURMEX_FIXTURES_DIR "/golden/") + name;
        const QString input = readFixture(base + u".input.toml");
        // The draft starts from the file's own values, so an unedited case shows only what a save
        // does by itself, such as adding missing keys.
        ConfigDraft draft = ConfigReader::parse(input);
        if (edited)
            edit(draft);
        const QString saved = ConfigWriter::savedText(draft, input);
        QFile expected(base + u".expected.toml");
        QVERIFY(expected.open(QIODevice::ReadOnly));
        // Compared as bytes, so a byte-order mark or a changed line ending makes a difference that
        // a comparison of lines might hide.
        QCOMPARE(saved.toUtf8(), expected.readAll());
        QCOMPARE(ConfigWriter::savedText(draft, saved), saved);
    }

    // Whatever the text, only the lines of managed keys change and lines are added only for missing keys:
    // every other line comes out as it was, in order.
    void otherLinesSurviveAnyText()
    {
        // Lines that belong together, such as an array over four lines, form one piece, so the
        // generator never splits a construct.
        struct Piece {
            QStringList lines;
            bool managed; // a key line inside its own table, or a header of a table the writer knows
        };
        // The known tables in differing spellings. The table name must appear in its entry,
        // because the check for a key's own table below searches these strings for it.
        const QStringList managedHeaders = {u"[hotkeys]"_s,  u"[ model ] # engine"_s, u"[\"output\"]"_s, u"['audio']"_s,
                                            u"[feedback]"_s, u"  [tray]"_s,           u"[daemon]"_s};
        // Near misses: an unrelated table, a sub-table, an array of tables and a name in another
        // case. Keys after any of these are not the writer's to change.
        const QStringList otherHeaders = {u"[other]"_s, u"[hotkeys.sub]"_s, u"[[hotkeys]]"_s, u"[Model]"_s};
        // Lines that resemble headers, key lines or comments without being the writer's. The last
        // one opens an array that its own piece never closes, so what follows it in the text
        // varies by round.
        const QList<QStringList> otherLines = {{u"# comment"_s},
                                               {u"  # mode = 'x'"_s},
                                               {QString()},
                                               {u"   "_s},
                                               {u"other = 1"_s},
                                               {u"x = \"a#b\" # c"_s},
                                               {u"[model] junk"_s},
                                               {u"just words"_s},
                                               {u"a\rb = 2"_s},
                                               {u"list = ["_s, u"  [1, 2],"_s, u"  \"[model]\", # ["_s, u"]"_s},
                                               {u"s = '''"_s, u"[hotkeys]"_s, u"mode = 'inner'"_s, u"'''"_s},
                                               {u"t = { a = ["_s, u"[1],"_s, u"] }"_s},
                                               {u"open = [ 'a',"_s}};
        ConfigDraft draft;
        edit(draft);
        // Runs of both quote kinds, which unescaped could close a string or open one in the
        // generated text.
        draft.computeType = QStringLiteral("a'''b\"\"\"c");
        QStringList written; // what a managed key line may become
        // Values are escaped for the pattern, since the brackets of a hotkey array and the points
        // of numbers would otherwise act as pattern syntax.
        for (const ConfigKey &row : configKeys)
            written.append(
                QRegularExpression::escape(toQString(row.key) + u" = " + ConfigWriter::encodedValue(row, draft)));
        QStringList sections;
        for (const ConfigSection &section : configSections)
            sections.append(toQString(section.name));
        // Three things the writer may add: a key line with its value, optionally indented and
        // followed by a comment; a bare header; an empty line. It is matched against lines without
        // their ending.
        const QRegularExpression writerForm(u"^[ \\t]*(" + written.join(u'|') + u")([ \\t]*#.*)?$|^\\[("
                                            + sections.join(u'|') + u")\\]$|^$");
        QVERIFY(writerForm.isValid());
        // The fixed seed makes each run produce the same texts, so a failure can be repeated.
        QRandomGenerator random(4242);
        for (int round = 0; round < 300; ++round) {
            QList<Piece> pieces;
            int section = -1; // index into managedHeaders, or -1 outside them
            const int count = int(random.bounded(30));
            for (int i = 0; i < count; ++i) {
                switch (random.bounded(4)) {
                case 0:
                    if (random.bounded(2)) {
                        section = int(random.bounded(managedHeaders.size()));
                        pieces.append({{managedHeaders[section]}, true});
                    } else {
                        // Keys drawn after such a header are outside the managed tables and must
                        // come through untouched.
                        section = -1;
                        pieces.append({{otherHeaders[random.bounded(otherHeaders.size())]}, false});
                    }
                    break;
                case 1: {
                    // A key of a random row, spelled in one of the forms TOML allows.
                    const ConfigKey &row = configKeys[random.bounded(int(configKeys.size()))];
                    const QString key = toQString(row.key);
                    // Plain, quoted with indentation and a comment, an array over three lines, and
                    // a multi-line string whose middle line looks like a header.
                    const QStringList forms[] = {{key + u" = 'v'"_s},
                                                 {u"  \""_s + key + u"\" = \"v\" # c"_s},
                                                 {key + u"=["_s, u"  'a', # x"_s, u"]"_s},
                                                 {u"\t"_s + key + u" = \"\"\""_s, u"[x]"_s, u"\"\"\""_s}};
                    // Goes through all rows rather than the drawn one, since a key name can occur
                    // in several tables: "enabled" is in both feedback and tray, so the row drawn
                    // may belong to one and the line stand in the other.
                    const bool inItsTable = section >= 0
                        && std::any_of(configKeys.begin(), configKeys.end(), [&](const ConfigKey &r) {
                                                return r.key == row.key
                                                    && managedHeaders[section].contains(toQString(r.section));
                                            });
                    pieces.append({forms[random.bounded(4)], inItsTable});
                    break;
                }
                // Two of the four draws end here, so about half of the pieces are lines the writer
                // must leave alone.
                default:
                    pieces.append({otherLines[random.bounded(otherLines.size())], false});
                    break;
                }
            }
            const bool bom = random.bounded(4) == 0;
            const bool crlf = random.bounded(2);
            QString text;
            // Lines in kept must all come out in order. Lines in changeable may come out as they
            // were, be rewritten or disappear.
            QStringList kept, changeable;
            for (int p = 0; p < pieces.size(); ++p) {
                for (int l = 0; l < pieces[p].lines.size(); ++l) {
                    const bool last = p == pieces.size() - 1 && l == pieces[p].lines.size() - 1;
                    // The very last line has no ending in about half the rounds. Otherwise CRLF is
                    // used throughout, or for one line in eight on average, which gives texts with
                    // mixed endings.
                    const QString ending = last && random.bounded(2) ? QString()
                        : (crlf || random.bounded(8) == 0)           ? u"\r\n"_s
                                                                     : u"\n"_s;
                    const QString line = pieces[p].lines[l] + ending;
                    (pieces[p].managed ? changeable : kept).append(line);
                    text += line;
                }
            }
            // The mark is added only to what is saved. The variable text stays without it, so the
            // recorded lines can be compared once the mark is taken off the first line of the
            // output.
            const QString saved = ConfigWriter::savedText(draft, bom ? QString(QChar(0xfeff) + text) : text);
            QStringList out = linesWithEndings(saved);
            if (bom) {
                QVERIFY(out.first().startsWith(QChar(0xfeff)));
                out.first().remove(0, 1);
            }
            // The last line of the text may gain the line break that lines added after it need.
            const auto same = [&](const QString &line, const QString &expected) {
                // The looser match applies only where the expected line equals the end of the
                // text, so a changed ending elsewhere is still found.
                return line == expected || (text.endsWith(expected) && withoutEnding(line) == expected);
            };
            // A failed check returns from the slot at once. The guard runs on the way out and
            // prints the generated text, which could not be told from the message alone.
            const auto report = qScopeGuard([&] {
                if (QTest::currentTestFailed())
                    qWarning().noquote() << "text:" << text << "\nsaved:" << saved;
            });
            // Index of the next kept line to appear. With kept lines "# comment" and "other = 1"
            // and the output "# comment", "log_level = 'debug'", "other = 1", it goes to 1, stays
            // while the written line is allowed, then goes to 2.
            qsizetype next = 0;
            for (const QString &line : std::as_const(out)) {
                // Kept lines are tried first, so a blank line from the text is counted as such and
                // not taken for one the writer added.
                if (next < kept.size() && same(line, kept[next])) {
                    ++next;
                    continue;
                }
                const bool allowed = writerForm.match(withoutEnding(line)).hasMatch()
                    || std::any_of(changeable.cbegin(), changeable.cend(),
                                   [&](const QString &c) { return same(line, c); });
                QVERIFY2(allowed,
                         qPrintable(u"unexpected line: " + line + u" expected: "
                                    + (next < kept.size() ? kept[next] : QString())));
            }
            // Catches lines that vanished: the loop only objects to lines that should not be
            // there, while a lost one leaves the index short.
            QCOMPARE(next, kept.size());
            QCOMPARE(ConfigWriter::savedText(draft, saved), saved);
        }
    }

    // A value that never closes must stay so whatever a save writes after it: otherwise the next save reads
    // the text differently and defines a table again.
    void savesAfterUnclosedValuesAreStable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("triple apostrophe") << u"x='''\n"_s << false;
        // The string opened by x never closes, so mode is still a key line. The value written
        // there holds runs of quotes and must not become the missing end of that string.
        QTest::newRow("triple double quote") << u"[hotkeys]\nx = \"\"\"\nmode = 'a'\n"_s << false;
        QTest::newRow("triple quote inside an array") << u"x = [ '''\n[model]\nsize = 'a'\n"_s << false;
        // A closing bracket does exist, but only after headers and assignments that no array can
        // hold. A save has to judge the array the same way before and after it rewrites the lines
        // between.
        QTest::newRow("array with a bracket far away")
            << u"trigger = [ 'a',#c\n\n[hotkeys]\nmode = 'toggle'\ntrigger = [ 'b', N\"\n\n[model]\nname = 1 ]\n"_s
            << false;
        QTest::newRow("array behind an odd quote")
            << u"x = [\n[hotkeys]\ntrigger = o'\n[model]\ncompute_type = 'b' ]\n"_s << false;
        // The brace cannot close a square bracket, so the array stays open and the [hotkeys] line
        // is a header.
        QTest::newRow("bracket closed by a brace")
            << u"[output]\nauto_paste = [true\n# keep me\n[hotkeys]\n}\nother = 1\n"_s << false;
        QTest::newRow("brace left open") << u"[hotkeys]\ncancel ={\n\"a\": [1,\n2]\n}\n[model]\n"_s << false;
        // The replaced cancel line held the quotes that closed the array's string: without them the text is
        // TOML, whose string runs on to the last line, and the save would not read back.
        // A key defined twice keeps the text from being TOML, so the line rules alone read and write it, and a
        // second save changes nothing.
        QTest::newRow("a key twice, then a header inside a string")
            << u"d = 1\nd = 2\nin = [ \"\"\"a\n[hotkeys]\nmode = push_to_talk\x03\n\"\"\" ]\n"_s << false;
        // The line "cancel = a""""  both looks like a key line and ends the string begun in x.
        // Once it is replaced, the quotes after y end the string instead, and the [model] header
        // lies inside it.
        QTest::newRow("string closed on a key line")
            << u"[hotkeys]\nx = [ \"\"\"\ncancel = a\"\"\"\n[model]\ny = \"\"\" ]\n"_s << true;
    }
    void savesAfterUnclosedValuesAreStable()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        ConfigDraft draft;
        // Together the three values hold runs of both quote kinds, in plain strings and in a list.
        // Written without escapes they could close what the text left open.
        draft.hotkeyMode = QStringLiteral("a'''b\"\"\"c");
        draft.trigger = QStringLiteral("ctrl+''', \"\"\"");
        draft.modelSize = QStringLiteral("'''");
        const QString saved = ConfigWriter::savedText(draft, text);
        const auto report = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "saved:" << saved;
        });
        // Filled with a reason when the save must not be made, empty otherwise. The check needs
        // the old text, the new text and the draft that should be read back.
        const std::optional<QString> refusal = ConfigCheck::refusal(text, saved, draft);
        QVERIFY2(bool(refusal) == refused, qPrintable(refusal.value_or(u"not refused"_s)));
        if (refused) {
            QVERIFY2(refusal->contains(u"would read back as another value"), qPrintable(*refusal));
            // Neither stability nor reading back is expected of a refused save.
            return;
        }
        QCOMPARE(ConfigWriter::savedText(draft, saved), saved);
        // A second header for a known table would mean that the save did not recognize the first.
        // These texts use LF and plain headers, so the strict pattern finds them.
        for (const ConfigSection &section : configSections)
            QCOMPARE(
                linesWithEndings(saved).filter(QRegularExpression(u"^\\[" + toQString(section.name) + u"\\]\n$")).size(),
                1);
        const ConfigDraft back = ConfigReader::parse(saved);
        QCOMPARE(back.hotkeyMode, draft.hotkeyMode);
        QCOMPARE(back.trigger, draft.trigger);
        QCOMPARE(back.modelSize, draft.modelSize);
    }

    // All keys in one pass give what the 18 updates give one after another, on every fixture and in every
    // line ending.
    void onePassEqualsUpdatesInTurn()
    {
        QStringList files;
        for (const QString &dir : {QStringLiteral(MURMEX_FIXTURES_DIR), QStringLiteral(MURMEX_FIXTURES_DIR "/golden")}) {
            for (const QString &name : QDir(dir).entryList({u"*.toml"_s}, QDir::Files))
                files << dir + u'/' + name;
        }
        // Guards against a wrong fixtures path, with which the loops below would run over nothing
        // and pass.
        QVERIFY(files.size() > 10);
        ConfigDraft draft;
        edit(draft);
        for (const QString &file : std::as_const(files)) {
            const QString text = readFixture(file);
            // The second variant first turns CRLF into LF; replacing LF alone would make "\r\r\n"
            // out of existing CRLF endings.
            for (const QString &variant : {text, QString(text).replace(u"\r\n"_s, u"\n"_s).replace(u'\n', u"\r\n"_s)}) {
                QString inTurn = variant;
                // Each update works on the result of the one before. The order of the rows
                // matters, because a missing key is placed after the last key then present.
                for (const ConfigKey &row : configKeys)
                    inTurn = ConfigWriter::replacing(toQString(row.section), toQString(row.key),
                                                     ConfigWriter::encodedValue(row, draft), inTurn);
                QVERIFY2(ConfigWriter::savedText(draft, variant) == inTurn, qPrintable(file));
            }
        }
    }

    // Whether a save would give the text again is what making the saved text and comparing tells, on every
    // fixture before and after a save, with the draft it holds and another.
    void writesSameAsTheSavedText()
    {
        QStringList texts{QString(), u"[model]\nsize = 'small'\n"_s};
        for (const QString &dir : {QStringLiteral(MURMEX_FIXTURES_DIR), QStringLiteral(MURMEX_FIXTURES_DIR "/golden")}) {
            for (const QString &name : QDir(dir).entryList({u"*.toml"_s}, QDir::Files))
                texts << readFixture(dir + u'/' + name);
        }
        QVERIFY(texts.size() > 10);
        ConfigDraft edited;
        edit(edited);
        // Four comparisons are made per text, from two drafts and two variants. The count of equal
        // ones must lie strictly between none and all, or a function that gives one constant
        // answer would pass.
        int same = 0;
        for (const QString &text : std::as_const(texts)) {
            for (const ConfigDraft &draft : {ConfigReader::parse(text), edited}) {
                // The saved variant normally needs no change with the draft it was made from,
                // which supplies the cases where the answer is yes.
                for (const QString &variant : {text, ConfigWriter::savedText(draft, text)}) {
                    const bool expected = ConfigWriter::savedText(draft, variant) == variant;
                    same += expected ? 1 : 0;
                    QVERIFY2(ConfigWriter::writesSame(ConfigText(variant), draft) == expected, qPrintable(variant));
                }
            }
        }
        // Both answers are met.
        QVERIFY(same > 0 && same < 4 * texts.size());
    }

    // An unedited hotkey list whose items its one-text form cannot carry keeps them as read; an edited one
    // takes the form.
    void itemsAsRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("expected");
        // The file has one item, but its text form "a, b" would split into two. Since the draft
        // still equals what was read, the item is written whole and only its quotes change.
        QTest::newRow("item holding a comma")
            << u"[hotkeys]\ntrigger = [ \"a, b\" ]\n"_s << u"a, b"_s << u"[hotkeys]\ntrigger = [ 'a, b' ]\n"_s;
        // The text form trims the items to "x, y" and so loses their blanks. The unedited list is
        // written from the items themselves.
        QTest::newRow("blanks at an item's ends")
            << u"[hotkeys]\ntrigger = [' x ', 'y']\n"_s << u"x, y"_s << u"[hotkeys]\ntrigger = [ ' x ', 'y' ]\n"_s;
        // The text differs from what was read, so the old items no longer count and the comma
        // separates.
        QTest::newRow("edited") << u"[hotkeys]\ntrigger = [ \"a, b\" ]\n"_s << u"a, c"_s
                                << u"[hotkeys]\ntrigger = [ 'a', 'c' ]\n"_s;
        QTest::newRow("the form carries them") << u"[hotkeys]\ntrigger = [\"ctrl+,\",\"b\"]\n"_s << u"ctrl+,, b"_s
                                               << u"[hotkeys]\ntrigger = [ 'ctrl+,', 'b' ]\n"_s;
        // The file gives a string, not an array. It is split at the comma like the text form, yet
        // the control character survives as an escape because nothing was edited.
        QTest::newRow("hotkey string with a control character")
            << u"[hotkeys]\ntrigger = \"a\\u0001, b\"\n"_s << u"a\u0001, b"_s
            << u"[hotkeys]\ntrigger = [ \"a\\u0001\", 'b' ]\n"_s;
        // The line with only "x" keeps the text from being TOML, so there are no parsed items to
        // fall back on and the comma splits.
        QTest::newRow("no TOML text") << u"[hotkeys]\ntrigger = [ \"a, b\" ]\nx\n"_s << u"a, b"_s
                                      << u"[hotkeys]\ntrigger = [ 'a', 'b' ]\n"_s;
    }
    void itemsAsRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, trigger);
        QFETCH(QString, expected);
        ConfigDraft draft = ConfigReader::parse(text);
        draft.trigger = trigger;
        const QString saved = ConfigWriter::savedText(draft, text);
        // Only the start is compared, because the save goes on to add the other missing keys and
        // tables.
        QCOMPARE(saved.left(expected.size()), expected);
        QCOMPARE(ConfigReader::parse(saved).trigger, trigger);
    }

    // A text the user did not edit keeps the control characters TOML gave it, as escapes; an edited one
    // loses them.
    void uneditedTextsKeepControls()
    {
        const QString text = u"[hotkeys]\nmode = \"a\\u0001b\\nc\\\\\"\ntrigger = [ \"x\\ty\", \"\\u007f\" ]\n"_s;
        ConfigDraft draft = ConfigReader::parse(text);
        // Makes sure the escapes were decoded on reading, so that the test below is about writing
        // real control characters and not the letters of an escape.
        QCOMPARE(draft.hotkeyMode, u"a\u0001b\nc\\"_s);
        QString saved = ConfigWriter::savedText(draft, text);
        QVERIFY2(saved.startsWith(u"[hotkeys]\nmode = \"a\\u0001b\\u000ac\\\\\"\ntrigger = [ 'x\ty', \"\\u007f\" ]\n"_s),
                 qPrintable(saved));
        QCOMPARE(ConfigReader::parse(saved).hotkeyMode, draft.hotkeyMode);
        QCOMPARE(ConfigWriter::savedText(draft, saved), saved);
        // One added character makes the value an edited one. The two control characters are then
        // dropped, and with nothing left to escape the value is a literal string holding the bare
        // backslash.
        draft.hotkeyMode += u'!';
        saved = ConfigWriter::savedText(draft, text);
        QVERIFY2(saved.startsWith(u"[hotkeys]\nmode = 'abc\\!'\n"_s), qPrintable(saved));
    }

    void encodedValueFollowsTheForm()
    {
        ConfigDraft draft;
        draft.hotkeyMode = QStringLiteral("it's");
        draft.cancel = QStringLiteral("esc, f1");
        draft.autoPaste = false;
        draft.feedbackVolume = 0.333;
        // The indexes rely on the order of configKeys: 0 is the hotkey mode, 2 the cancel list, 7
        // automatic pasting, 15 the feedback volume and 17 the log level. A row added or moved
        // before one of them shifts these numbers.
        QCOMPARE(ConfigWriter::encodedValue(configKeys[0], draft), u"\"it's\""_s);
        QCOMPARE(ConfigWriter::encodedValue(configKeys[2], draft), u"[ 'esc', 'f1' ]"_s);
        QCOMPARE(ConfigWriter::encodedValue(configKeys[7], draft), u"false"_s);
        QCOMPARE(ConfigWriter::encodedValue(configKeys[15], draft), u"0.33"_s);
        QCOMPARE(ConfigWriter::encodedValue(configKeys[17], draft), u"'info'"_s);
    }

    // What is written reads back as the value that was written.
    void valuesReadBackUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("apostrophe") << u"it's"_s;
        QTest::newRow("backslash and quotes") << u"a\\b\"c'd"_s;
        QTest::newRow("hash and equals") << u"#a = b#"_s;
        QTest::newRow("blanks at the ends") << u"  a b  "_s;
        QTest::newRow("brackets") << u"[x]"_s;
        QTest::newRow("non-ASCII") << u"é \u2019 😀 \u0301"_s;
        QTest::newRow("runs of quotes") << u"a'''b\"\"\"c''''"_s;
        QTest::newRow("empty") << QString();
    }
    void valuesReadBackUnchanged()
    {
        QFETCH(QString, text);
        ConfigDraft draft;
        draft.hotkeyMode = text;
        // List items are trimmed and blank ones dropped, so only a trimmed text can read back
        // equal. For a blank text the list is left empty, as ", ctrl+'" would come back without
        // its leading comma.
        draft.trigger = text.trimmed().isEmpty() ? QString() : QString(text.trimmed() + u", ctrl+'");
        // Saving over an empty text writes all tables, so what is read back comes from the writer
        // alone.
        const ConfigDraft back = ConfigReader::parse(ConfigWriter::savedText(draft, QString()));
        QCOMPARE(back.hotkeyMode, draft.hotkeyMode);
        QCOMPARE(back.trigger, draft.trigger);
    }

    // A key keeps the form the file writes it in: the new value takes the place of the old value's tokens, a
    // missing key goes beside the dotted keys or inside the braces that define its table; an unedited value
    // of another type than its field's stays as it is, an edited one takes the field's form.
    void savedInItsForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // The other model keys as a save adds them with the draft's values when only the size is
        // present.
        const QString model = u"model.device = 'auto'\nmodel.compute_type = 'bfloat16'\nmodel.language = 'en'\n"_s;
        QTest::newRow("dotted key at the top")
            << u"model.size = \"base.en\"  # mine\n[hotkeys]\nmode = 'toggle'\n"_s << u"size"_s << u"small"_s
            << u"model.size = 'small'  # mine\n"_s + model + u"[hotkeys]\nmode = 'toggle'\n";
        // The table exists through its dotted key alone. A [model] header would define it again,
        // so the missing keys are added as dotted lines beside it, above the next header.
        QTest::newRow("table defined by a dotted key")
            << u"model.cache_dir = '/var/cache/murmex'\n[hotkeys]\nmode = 'toggle'\n"_s << u"size"_s << u"small"_s
            << u"model.cache_dir = '/var/cache/murmex'\nmodel.size = 'small'\n"_s + model + u"[hotkeys]\n";
        // The old key keeps its quotes and the blanks around the dot. The added lines take over
        // its indentation but spell the name plainly.
        QTest::newRow("quoted dotted key, indented") << u"  \"model\" . 'size' = 'x'\n"_s << u"size"_s << u"small"_s
                                                     << u"  \"model\" . 'size' = 'small'\n  model.device = 'auto'\n"_s;
        // The new line must follow the closing quotes. The "[x]" within the string is no header
        // and must not end the search.
        QTest::newRow("dotted key whose value spans lines")
            << u"feedback.enabled = '''\nraw [x]\n''' #\n[ hotkeys ]\nx = 1\n"_s << u"volume"_s << u"0.5"_s
            << u"feedback.enabled = '''\nraw [x]\n''' #\nfeedback.volume = 0.50\n[ hotkeys ]\nx = 1\n"_s;
        // Two rules in one text: the missing hotkeys keys go next to the dotted one, while the
        // model table is absent altogether and is appended as a table of its own at the end.
        QTest::newRow("dotted keys at the top, then another table")
            << u"a = [{ b = 1 }]\nhotkeys.mode = [\"ctrl+alt\"]\nfmo = 1\n[a2.c]\n"_s << u"size"_s << u"small"_s
            << u"a = [{ b = 1 }]\nhotkeys.mode = [\"ctrl+alt\"]\nhotkeys.trigger = [ 'shift+super' ]\n"
               u"hotkeys.cancel = [ 'esc' ]\nfmo = 1\n[a2.c]\n\n[model]\n"_s;
        QTest::newRow("inline table") << u"feedback = { enabled = false, volume = 0.7 } # mine\n[x]\n"_s << u"volume"_s
                                      << u"0.5"_s << u"feedback = { enabled = false, volume = 0.50 } # mine\n[x]\n"_s;
        // Only the number is replaced, so the tight spacing of "volume=" stays, and the missing
        // key is added before the closing brace.
        QTest::newRow("inline table lacking a key") << u"feedback = {volume=0.7}\n"_s << u"volume"_s << u"0.5"_s
                                                    << u"feedback = {volume=0.50, enabled = true}\n"_s;
        // The key is given with its table because "enabled" alone would find the first row of that
        // name, which need not be the one for tray.
        QTest::newRow("empty inline table")
            << u"tray = {}\n"_s << u"tray.enabled"_s << u"false"_s << u"tray = { enabled = false }\n"_s;
        QTest::newRow("empty inline table with a blank")
            << u"tray = { }\n"_s << u"tray.enabled"_s << u"false"_s << u"tray = { enabled = false }\n"_s;
        const QString mismatched =
            u"[output]\nauto_paste = 1\nalso_copy_to_clipboard = \"on\"\nmethod = [ \"inject\" ]\n"
            u"[audio]\nvad_threshold = \"high\"\n"_s;
        // Editing the size leaves these values alone, so each keeps its own type, while the keys
        // the two tables lack are still added.
        QTest::newRow("values of other types, unedited")
            << mismatched << u"size"_s << u"small"_s
            << u"[output]\nauto_paste = 1\nalso_copy_to_clipboard = \"on\"\nmethod = [ \"inject\" ]\nending_action = "
               u"'none'\n"
               u"[audio]\nvad_threshold = \"high\"\nvad_enabled = true\n"_s;
        QTest::newRow("boolean of another type, edited")
            << mismatched << u"auto_paste"_s << u"true"_s
            << u"[output]\nauto_paste = true\nalso_copy_to_clipboard = \"on\"\n"_s;
        QTest::newRow("string of another type, edited")
            << mismatched << u"method"_s << u"clipboard"_s
            << u"[output]\nauto_paste = 1\nalso_copy_to_clipboard = \"on\"\nmethod = 'clipboard'\n"_s;
        QTest::newRow("number of another type, edited") << mismatched << u"vad_threshold"_s << u"0.4"_s
                                                        << u"[output]\nauto_paste = 1\nalso_copy_to_clipboard = "
                                                           u"\"on\"\nmethod = [ \"inject\" ]\nending_action = 'none'\n"
                                                           u"[audio]\nvad_threshold = 0.40\n"_s;
        // A number, and a list that contains a number, are not what a hotkey field holds. Both
        // stay as written and only the missing mode is added.
        QTest::newRow("hotkeys of another type, unedited")
            << u"[hotkeys]\ntrigger = 7\ncancel = [ 1, 'esc' ]\n"_s << u"size"_s << u"small"_s
            << u"[hotkeys]\ntrigger = 7\ncancel = [ 1, 'esc' ]\nmode = 'push_to_talk'\n"_s;
        // A string is a form the hotkey field accepts, so it is rewritten as a list even when
        // unedited, with the line break kept as an escape.
        QTest::newRow("hotkey string holding a line break, unedited")
            << u"[hotkeys]\ntrigger = \"a\\nb, esc\"\n"_s << u"size"_s << u"small"_s
            << u"[hotkeys]\ntrigger = [ \"a\\u000ab\", 'esc' ]\n"_s;
        // Here volume is a table, so writing a number under the same name would define it twice.
        // The text therefore stays as it is.
        QTest::newRow("key defined as a table, unedited")
            << u"[feedback]\nenabled = true\n[feedback.volume]\nlevel = 3\n"_s << u"size"_s << u"small"_s
            << u"[feedback]\nenabled = true\n[feedback.volume]\nlevel = 3\n"_s;
    }

    void savedInItsForm()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        ConfigDraft draft = ConfigReader::parse(text);
        // Accepts a bare key or "table.key" and takes the first match. The result is dereferenced
        // at once, so a row must name a key that configKeys holds.
        const ConfigKey &row = *std::find_if(configKeys.begin(), configKeys.end(), [&](const ConfigKey &k) {
            return toQString(k.key) == key || toQString(k.section) + u'.' + toQString(k.key) == key;
        });
        // The row stores a pointer to a draft member, and the member's type decides how the text
        // is converted: taken as it is for a string, compared with "true" for a boolean, parsed
        // for a number.
        std::visit(
            [&](auto field) {
                using T = std::decay_t<decltype(draft.*field)>;
                if constexpr (std::is_same_v<T, QString>)
                    draft.*field = value;
                else if constexpr (std::is_same_v<T, bool>)
                    draft.*field = value == u"true";
                else
                    draft.*field = value.toDouble();
            },
            row.field);
        const QString saved = ConfigWriter::savedText(draft, text);
        QCOMPARE(saved.left(expected.size()), expected);
        // The saved text must also pass the check made before a save, which the comparison of its
        // start cannot show.
        QVERIFY2(!ConfigCheck::refusal(text, saved, draft),
                 qPrintable(ConfigCheck::refusal(text, saved, draft).value_or(QString())));
        QCOMPARE(ConfigWriter::savedText(draft, saved), saved);
    }

    void emptyTextGetsEveryTable()
    {
        const QString saved = ConfigWriter::savedText(ConfigDraft(), QString());
        QVERIFY(saved.startsWith(
            u"\n[hotkeys]\nmode = 'push_to_talk'\ntrigger = [ 'shift+super' ]\ncancel = [ 'esc' ]\n\n[model]\n"));
        // Together with the start checked above and the single headers counted below, this pins
        // down the first and last tables and shows that the text ends in one line break.
        QVERIFY(saved.endsWith(u"\n\n[daemon]\nlog_level = 'info'\n"));
        for (const ConfigSection &section : configSections)
            QCOMPARE(saved.count(u"[" + toQString(section.name) + u"]"), 1);
        QCOMPARE(ConfigWriter::savedText(ConfigDraft(), saved), saved);
    }
};

// The tests need no window system, so the main function sets up an application without a GUI. The
// class has Q_OBJECT in a source file, which is why moc's output is included below, after the
// class it refers to.
QTEST_GUILESS_MAIN(TestConfigWriter)
#include "tst_configwriter.moc"

/*
 * Checks which rewritten configuration texts ConfigCheck::refusal lets through and what message it
 * gives for the others. The refusal rows pair an old text with a new one, mostly spelled by hand,
 * and a draft holding the values the new text should carry. The rows of writtenText give just an
 * old text and a draft: ConfigWriter makes the new text, which has to pass, and then a second save
 * on top of the first has to pass as well. Many rows start from one shared text that agrees with a
 * default ConfigDraft, so a row shows just its own deviation from it.
 */
#include "config/ConfigCheck.h"
#include "config/ConfigText.h"
#include "config/ConfigWriter.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

// addColumn and QFETCH carry values through Qt's metatype system, so the draft type has to be
// known there. The macro must stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(ConfigDraft)

namespace {

// The defaults, spelled as the writer spells them.
const QString defaults = uR"([hotkeys]
mode = 'push_to_talk'
trigger = [ 'shift+super' ]
cancel = [ 'esc' ]
[model]
size = 'distil-small.en'
device = 'auto'
compute_type = 'bfloat16'
language = 'en'
[output]
auto_paste = true
also_copy_to_clipboard = true
method = 'inject'
ending_action = 'none'
[audio]
vad_enabled = true
vad_threshold = 0.50
mute_other_apps = false
[feedback]
enabled = true
volume = 0.30
[tray]
enabled = true
[daemon]
log_level = 'info'
)"_s;

// Replaces every occurrence, and returns the defaults unchanged when from is not found. The
// searched text therefore has to be unique: "enabled = true" would change three lines, while
// "'push_to_talk'" changes one.
QString with(const QString &from, const QString &to)
{
    // A copy, because QString::replace edits the string it is called on.
    QString text = defaults;
    return text.replace(from, to);
}

// Starts from the default values and lets edit change some of them, so that a row names just the
// fields that differ from the shared text.
ConfigDraft draftWith(const std::function<void(ConfigDraft &)> &edit)
{
    ConfigDraft d;
    edit(d);
    return d;
}

} // namespace

// One data function and one test function go together by name: Qt Test runs refusal once for each
// row of refusal_data, and writtenText likewise.
class TestConfigCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is an old text, a new text, the draft saved and a pattern for the expected message.
    // The line numbers in the patterns are counted in these literals, so adding a line to the
    // shared defaults shifts them.
    void refusal_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<ConfigDraft>("draft");
        QTest::addColumn<QString>("refusal"); // a pattern; empty when the save may go ahead
        const ConfigDraft plain;
        const QString extra = u"[extra]\nn = 1\nwhen = 1979-05-27T07:32:00Z\nx = nan\nf = 1.0\n"_s;

        // A save that changes nothing passes.
        QTest::newRow("same text") << defaults << defaults << plain << QString();
        // An old text that cannot be parsed does not by itself stop the save, as long as the new
        // one is what the writer makes of it.
        QTest::newRow("old text no TOML")
            << u"mode = abc\nx\n"_s << ConfigWriter::savedText(plain, u"mode = abc\nx\n"_s) << plain << QString();
        QTest::newRow("new text no TOML")
            << defaults << defaults + u"x = \n"
            << plain << uR"(^The new text would not be valid TOML \(.+, line 26\); the file was left unchanged\.$)"_s;

        // Values are compared by what they mean and not by their spelling: +1 is 1, a space may
        // stand for the T of a date, and 1.00 is 1.0. The nan has to count as kept too, although
        // nan never equals itself in C++.
        QTest::newRow("unmanaged values spelled otherwise")
            << defaults + extra << defaults + u"[extra]\nn = +1\nwhen = 1979-05-27 07:32:00Z\nx = +nan\nf = 1.00\n"
            << plain << QString();
        // The leading newline in the search text keeps the match to the whole line of the key n.
        QTest::newRow("unmanaged value changed")
            << defaults + extra << QString(defaults + extra).replace(u"\nn = 1\n"_s, u"\nn = 2\n"_s) << plain
            << uR"(^extra\.n on line 27 would not keep its value; the file was left unchanged\.$)"_s;
        // The type belongs to the value: 1 and 1.0 are the same number, but an integer that turns
        // into a float is refused.
        QTest::newRow("integer became float")
            << defaults + extra << QString(defaults + extra).replace(u"\nn = 1\n"_s, u"\nn = 1.0\n"_s) << plain
            << uR"(^extra\.n on line 27 would not keep its value;)"_s;
        QTest::newRow("unmanaged key lost")
            << defaults + extra << QString(defaults + extra).remove(u"x = nan\n"_s) << plain
            << uR"(^extra\.x on line 29 would be lost; the file was left unchanged\.$)"_s;
        QTest::newRow("unmanaged key added")
            << defaults << defaults + u"[extra]\nn = 1\n"
            << plain << uR"(^extra would be added on line 26 of the new text; the file was left unchanged\.$)"_s;
        // A table the program manages may also hold keys it does not know, and those are guarded
        // like foreign tables. The message counts array items from zero, so beam[1] is the second
        // one, changed from "a" to "b".
        QTest::newRow("unmanaged key of a managed table changed")
            << with(u"[model]\n"_s, u"[model]\nbeam = [5, \"a\"]\n"_s)
            << with(u"[model]\n"_s, u"[model]\nbeam = [5, \"b\"]\n"_s) << plain
            << uR"(^model\.beam\[1\] on line 6 would not keep its value;)"_s;
        // A new table is no unmanaged addition when it holds a managed setting with the draft's
        // value.
        QTest::newRow("table added for missing settings")
            << QString(defaults).remove(u"[tray]\nenabled = true\n"_s) << defaults << plain << QString();

        // The draft still says push_to_talk, so a new text with toggle does not carry what was to
        // be saved.
        QTest::newRow("managed key with another value")
            << defaults << with(u"'push_to_talk'"_s, u"'toggle'"_s) << plain
            << uR"(^hotkeys\.mode on line 2 of the new text would not read back as the value written; the file was left unchanged\.$)"_s;
        QTest::newRow("managed key missing")
            << defaults << QString(defaults).remove(u"[tray]\nenabled = true\n"_s) << plain
            << uR"(^tray\.enabled would be missing from the new text; the file was left unchanged\.$)"_s;
        // The draft's volume is 0 and the text reads 0, yet the row expects a refusal: a number
        // setting has to be written as a float.
        QTest::newRow("number as an integer")
            << defaults << with(u"0.30"_s, u"0"_s) << draftWith([](ConfigDraft &d) { d.feedbackVolume = 0; })
            << uR"(^feedback\.volume on line 21)"_s;
        // Two decimals are enough for a number: 0.333 in the draft is carried by 0.33. The next
        // row shows that the unrounded 0.333 is refused, so the check follows the writer's form
        // and not mere closeness.
        QTest::newRow("number rounded") << defaults << with(u"0.50"_s, u"0.33"_s)
                                        << draftWith([](ConfigDraft &d) { d.vadThreshold = 0.333; }) << QString();
        QTest::newRow("number not rounded")
            << defaults << with(u"0.50"_s, u"0.333"_s) << draftWith([](ConfigDraft &d) { d.vadThreshold = 0.333; })
            << uR"(^audio\.vad_threshold on line 17)"_s;
        // The draft holds a hotkey list as one text split at commas. Here the pieces are " a ", "
        // ", a tab with "b ", and an empty one; trimming and dropping the empty ones leaves a and
        // b.
        QTest::newRow("hotkeys trimmed, empty ones dropped")
            << defaults << with(u"[ 'shift+super' ]"_s, u"[ 'a', 'b' ]"_s)
            << draftWith([](ConfigDraft &d) { d.trigger = u" a , ,\tb ,"_s; }) << QString();
        QTest::newRow("hotkey list as a string")
            << defaults << with(u"[ 'esc' ]"_s, u"'esc'"_s) << plain << uR"(^hotkeys\.cancel on line 4)"_s;
        // The accent U+0301 joins the comma before it into one visible character, which does not
        // separate items, so the list has a single entry.
        QTest::newRow("comma with a combining mark is no comma")
            << defaults << with(u"[ 'shift+super' ]"_s, u"[ 'a,\u0301b' ]"_s)
            << draftWith([](ConfigDraft &d) { d.trigger = u"a,\u0301b"_s; }) << QString();
        // Once control characters and spaces are gone, none of the three pieces has anything left,
        // so the expected list is empty.
        QTest::newRow("a control character alone is no hotkey")
            << defaults << with(u"[ 'esc' ]"_s, u"[  ]"_s)
            << draftWith([](ConfigDraft &d) { d.cancel = u"\x01, ,\x7f"_s; }) << QString();
        // The tab stays, while U+0001, the line feed and U+007F are dropped: the draft's text is
        // expected to read back as a, tab, b.
        QTest::newRow("control characters dropped")
            << defaults << with(u"'push_to_talk'"_s, u"'a\tb'"_s)
            << draftWith([](ConfigDraft &d) { d.hotkeyMode = u"a\x01\tb\n\x7f"_s; }) << QString();
        QTest::newRow("apostrophe kept") << defaults << with(u"'push_to_talk'"_s, u"\"it's\""_s)
                                         << draftWith([](ConfigDraft &d) { d.hotkeyMode = u"it's"_s; }) << QString();
        QTest::newRow("apostrophe lost") << defaults << with(u"'push_to_talk'"_s, u"'its'"_s)
                                         << draftWith([](ConfigDraft &d) { d.hotkeyMode = u"it's"_s; })
                                         << uR"(^hotkeys\.mode on line 2)"_s;
        QTest::newRow("flag") << defaults << with(u"mute_other_apps = false"_s, u"mute_other_apps = true"_s)
                              << draftWith([](ConfigDraft &d) { d.muteOtherApps = true; }) << QString();

        // Numbers toml++ cannot hold: still checked, with each such number standing in by a placeholder.
        const QString beyond = u"[extra]\nbig = 1e400\nn = 18446744073709551615\n"_s;
        // The larger integer is 2^64 - 1, above the signed 64-bit range, and 1e400 is above the
        // range of a double. An unchanged text with both still passes.
        QTest::newRow("numbers beyond toml++ kept") << defaults + beyond << defaults + beyond << plain << QString();
        QTest::newRow("numbers beyond toml++ changed")
            << defaults + beyond << defaults + u"[extra]\nbig = 1e400\nn = 18446744073709551616\n"
            << plain << uR"(^extra\.n on line 28 would not keep its value;)"_s;
        QTest::newRow("number beyond toml++ lost") << defaults + beyond << defaults + u"[extra]\nbig = 1e400\n"
                                                   << plain << uR"(^extra\.n on line 28 would be lost;)"_s;
        QTest::newRow("nested deeper than toml++ goes")
            << defaults + u"[extra]\nx = " + QString(300, u'[') + QString(300, u']') + u"\n"
            << defaults << plain
            << uR"(^The value on line 27 is nested too deeply to be checked; the file was left unchanged\.$)"_s;
        QTest::newRow("huge number in its shortest form")
            << defaults << with(u"0.50"_s, u"1e+300"_s) << draftWith([](ConfigDraft &d) { d.vadThreshold = 1e300; })
            << QString();
        QTest::newRow("infinity") << defaults << with(u"0.50"_s, u"inf"_s)
                                  << draftWith([](ConfigDraft &d) { d.vadThreshold = INFINITY; }) << QString();
        // A comma can itself be a key: "ctrl+,, esc" splits into "ctrl+," and "esc", not into
        // three pieces.
        QTest::newRow("comma key") << defaults << with(u"[ 'shift+super' ]"_s, u"[ 'ctrl+,', 'esc' ]"_s)
                                   << draftWith([](ConfigDraft &d) { d.trigger = u"ctrl+,, esc"_s; }) << QString();

        // An unedited value may keep what it read before, where the one-text form cannot carry it.
        QTest::newRow("unedited items kept as read")
            << with(u"[ 'shift+super' ]"_s, u"[ 'a, b' ]"_s) << with(u"[ 'shift+super' ]"_s, u"[ 'a, b' ]"_s)
            << draftWith([](ConfigDraft &d) { d.trigger = u"a, b"_s; }) << QString();
        // The draft now asks for the two items a and c, so the exception for an unedited value no
        // longer applies to the single item 'a, b' in the file.
        QTest::newRow("edited items are not kept")
            << with(u"[ 'shift+super' ]"_s, u"[ 'a, b' ]"_s) << with(u"[ 'shift+super' ]"_s, u"[ 'a, b' ]"_s)
            << draftWith([](ConfigDraft &d) { d.trigger = u"a, c"_s; }) << uR"(^hotkeys\.trigger on line 3)"_s;

        // The program's own reader gives back what was saved, also from a text that is no TOML.
        QTest::newRow("key twice in a text that is no TOML")
            << u"[hotkeys]\nmode = 'a'\nmode = 'b'\n"_s << u"[hotkeys]\nmode = 'toggle'\nmode = 'b'\n"_s
            << draftWith([](ConfigDraft &d) { d.hotkeyMode = u"toggle"_s; })
            << uR"(^hotkeys\.mode would read back as another value than the one saved; the file was left unchanged\.$)"_s;
        const ConfigDraft modeA = draftWith([](ConfigDraft &d) { d.hotkeyMode = u"a"_s; });
        QTest::newRow("text that is no TOML reads back")
            << u"[hotkeys]\nmode = a\n"_s << ConfigWriter::savedText(modeA, u"[hotkeys]\nmode = a\n"_s) << modeA
            << QString();
        QTest::newRow("a new text the next save would change")
            << u"[hotkeys]\nmode = a\n"_s << u"[hotkeys]\nmode = 'a'\n"_s << modeA
            << uR"(^Line 3 of the new text would be written otherwise by the next save; the file was left unchanged\.$)"_s;
        // The control character makes the old text invalid, so its second line counts as a header.
        // Replacing that character closes a valid multi-line string, and the same line becomes
        // mere string content.
        QTest::newRow("text that becomes TOML around a managed key")
            << u"in = [ \"\"\"a\n[hotkeys]\ntrigger = \x03\n\"\"\" ]\n"_s
            << u"in = [ \"\"\"a\n[hotkeys]\ntrigger = [ 'shift+super' ]\n\"\"\" ]\n"_s << plain
            << uR"(^Line 2 would be read otherwise after the save than before it; the file was left unchanged\.$)"_s;
        const QString hiddenHeader = u"[model]#\ufe0f\u20e3= 'small'\nlanguage = 'de'\n[output]\nauto_paste = fals= false\n"_s;
        // Its second [model] keeps it from being TOML, so the line rules read and write it, the same each time.
        QTest::newRow("header hidden from the line rules in a text that stays no TOML")
            << hiddenHeader << ConfigWriter::savedText(plain, hiddenHeader) << plain << QString();

        // When the new text is wrong because of a form no value of the field can be written into, that form is
        // named.
        const QString dottedTop = u"hotkeys.mode = [\"ctrl+alt\"]\nfmo = 1\n[a.c]\n"_s;
        QTest::newRow("header for a table that dotted keys define")
            << dottedTop << dottedTop + u"[hotkeys]\ntrigger = [ 'shift+super' ]\n"
            << plain << uR"(^The new text would not be valid TOML \(.+, line 4\); the file was left unchanged\.$)"_s;
        QTest::newRow("dotted keys beside the dotted key")
            << dottedTop << ConfigWriter::savedText(plain, dottedTop) << plain << QString();
        QTest::newRow("array of tables named")
            << u"[[output]]\nmethod = 'x'\n"_s << u"[[output]]\nmethod = 'x'\n[output]\nmethod = 'inject'\n"_s << plain
            << uR"(^output is an array of tables on line 1, which this program cannot edit; the file was left unchanged\.$)"_s;
        // Changes inside one line that read otherwise in the whole text than in that line alone.
        const ConfigDraft toggle = draftWith([](ConfigDraft &d) { d.hotkeyMode = u"toggle"_s; });
        QTest::newRow("rewritten line repeats a key of its table")
            << defaults << with(u"mode = 'push_to_talk'"_s, u"mode = 'toggle'\ncancel = [ 'esc' ]"_s) << toggle
            << uR"(^The new text would not be valid TOML \(.+, line 5\);)"_s;
        // The new header would take trigger and cancel, which follow it, into hotkeys.x. More than
        // one reason could be given first, so the pattern fixes just the end of the message.
        QTest::newRow("rewritten line opens a table")
            << defaults << with(u"mode = 'push_to_talk'"_s, u"mode = 'toggle'\n[hotkeys.x]"_s) << toggle
            << u"the file was left unchanged\\.$"_s;
        QTest::newRow("unmanaged value beside a managed one in an inline table")
            << u"hotkeys = { mode = 'push_to_talk', extra = 1 }\n"_s << u"hotkeys = { mode = 'toggle', extra = 2 }\n"_s
            << toggle << uR"(^hotkeys\.extra on line 1 would not keep its value;)"_s;
        QTest::newRow("managed value as a dotted table")
            << defaults << with(u"mode = 'push_to_talk'"_s, u"mode.x = 'toggle'"_s) << toggle
            << u"the file was left unchanged\\.$"_s;
        QTest::newRow("value in a table's place named")
            << u"# x\noutput = 'x'\n"_s << u"# x\noutput = 'x'\n[output]\nmethod = 'inject'\n"_s << plain
            << uR"(^output on line 2 is not a table, so this program cannot write its settings; the file was left unchanged\.$)"_s;
        // The new text is not valid TOML either, but the message has to name the form in the old
        // text that stands in the way. Quotes and spaces around the dot do not hide that
        // auto_paste is a table there.
        QTest::newRow("quoted dotted key as a table named")
            << u"[x]\n[output]\n \"auto_paste\" . sub = 1\n"_s << u"[[["_s << plain
            << uR"(^output\.auto_paste is defined as a table on line 3,)"_s;
    }

    // What the writer makes of a text may be written, as the text reads alone and as a whole.
    void writtenText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<ConfigDraft>("draft");
        // Touches a string, a hotkey list and a number in two sections. The other fields keep
        // their defaults, which the short texts below mostly lack.
        const ConfigDraft edited = draftWith([](ConfigDraft &d) {
            d.hotkeyMode = u"toggle"_s;
            d.cancel = u"ctrl+c"_s;
            d.vadThreshold = 0.25;
        });
        QTest::newRow("values in place") << defaults << edited;
        QTest::newRow("keys added to an inline table")
            << u"hotkeys = { mode = 'push_to_talk' }\n[audio]\nvad_threshold = 0.5 # keep\n"_s << edited;
        QTest::newRow("values ending in comments") << with(u"mode = 'push_to_talk'"_s, u"mode = 'x' # [x]"_s) << edited;
        QTest::newRow("multi-line array") << with(u"cancel = [ 'esc' ]"_s, u"cancel = [\n  'esc', # one\n]"_s) << edited;
        QTest::newRow("dotted keys") << u"hotkeys.mode = 'x'\naudio.vad_threshold = 1\n"_s << edited;
        QTest::newRow("quoted header") << u"[\"audio\"]\nvad_threshold = 1\n[ hotkeys ]\nmode = 'x'\n"_s << edited;
        QTest::newRow("array of tables before") << u"[[x]]\na = 1\n[audio]\nvad_threshold = 1\n"_s << edited;
    }

    // Runs the writer's own output through the check, then saves once more with the first result
    // as the old text.
    void writtenText()
    {
        QFETCH(QString, before);
        QFETCH(ConfigDraft, draft);
        const QString after = ConfigWriter::savedText(draft, before);
        const std::optional<QString> found = ConfigCheck::refusal(before, after, draft);
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
        // A second save from the first one's baseline, as the store makes it.
        const auto baseline = ConfigCheck::baseline(after);
        // A different number gives the second save something to change; 0.25 was written by the
        // first one.
        ConfigDraft again = draft;
        again.vadThreshold = 0.75;
        const ConfigText scanned(after);
        const ConfigWriter::Written written = ConfigWriter::written(scanned, again);
        // This overload takes the scanned text, the writer's result and a baseline made from the
        // text saved before, where the first call takes plain texts. The baseline object has to
        // outlive the call, since just its pointer is passed.
        const std::optional<QString> second = ConfigCheck::refusal(scanned, written, again, baseline.get());
        QVERIFY2(!second, qPrintable(second.value_or(QString())));
    }

    // An empty pattern means the save must be allowed. Otherwise a message must exist before it is
    // dereferenced, and the pattern may match anywhere in it unless it is anchored with ^ or $.
    void refusal()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(ConfigDraft, draft);
        QFETCH(QString, refusal);
        const std::optional<QString> found = ConfigCheck::refusal(before, after, draft);
        if (refusal.isEmpty()) {
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
            return;
        }
        QVERIFY(found);
        QVERIFY2(QRegularExpression(refusal).match(*found).hasMatch(), qPrintable(*found));
    }
};

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestConfigCheck)
#include "tst_configcheck.moc"

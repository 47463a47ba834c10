/*
 * Tests the bindings that tie a picker, check box, slider or text field to one member of the draft
 * in a ConfigStore. A typical test makes a Fixture, binds a fresh control and then drives one side
 * while checking the other: keys, clicks and signals must reach the draft, and setDraft() or
 * setField() must reach the control. A QSignalSpy on draftChanged counts the publications, which
 * shows both lost writes and echoes. Functions ending in _data supply the rows that Qt Test feeds
 * to the test of the same name. Stored values that a control cannot show must survive until the
 * user acts.
 */
#include "PinnedLook.h"
#include "config/ConfigStore.h"
#include "ui/kit/Controls.h"
#include "ui/settings/Bindings.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <limits>

using settings::Option;

namespace {

// Each pair is the label shown, then the value stored. "Clipboard" and "clipboard" differ only in
// case, which lets the tests tell a match on the value from a match on the label.
const QList<Option> methodOptions{{QStringLiteral("Inject text"), QStringLiteral("inject")},
                                  {QStringLiteral("Clipboard"), QStringLiteral("clipboard")}};

// A store over a path that does not exist: nothing a test does can reach a real file.
struct Fixture {
    // Must stay above store, whose initializer calls dir.filePath(). Members are destroyed in
    // reverse, so the directory also outlives the store.
    QTemporaryDir dir;
    ConfigStore store{dir.filePath(QStringLiteral("absent.toml"))};
};

// Changes a copy of the current draft, so the other fields keep their values. The store sees
// nothing until the caller passes the result to setDraft().
ConfigDraft withMethod(const ConfigStore &store, const QString &method)
{
    ConfigDraft draft = store.draft();
    draft.outputMethod = method;
    return draft;
}

} // namespace

class TestBindings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test, so the look is set before any control is
    // created.
    void initTestCase() { pinned::pinLook(); }
    void pickerSelectsExactMatch_data();
    void pickerSelectsExactMatch();
    void pickerChoiceWritesStoredValue();
    void pickerKeepsUnknownValueUntilChosen();
    void toggleShowsAndWrites();
    void sliderMapsFieldOntoScale_data();
    void sliderMapsFieldOntoScale();
    void sliderOutOfRangeStaysUntilMoved_data();
    void sliderOutOfRangeStaysUntilMoved();
    void sliderSteps_data();
    void sliderSteps();
    void sliderSpeaksEveryPress_data();
    void sliderSpeaksEveryPress();
    void sliderWritesContinuouslyUnrounded();
    void textFieldWritesEveryKeystrokeUntrimmed();
    void textFieldKeepsCaretAndLongText();
    void storeUpdatesNeverWriteBack();
    void wheelOnlyWhenFocused();
};

// An index of -1 means that no entry is selected. The label, another case, a leading space and the
// empty string must all fail to match, so the comparison is exact and runs on the stored value.
void TestBindings::pickerSelectsExactMatch_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("index");
    QTest::newRow("first") << "inject" << 0;
    QTest::newRow("second") << "clipboard" << 1;
    QTest::newRow("display text is not a value") << "Clipboard" << -1;
    QTest::newRow("case counts") << "CLIPBOARD" << -1;
    QTest::newRow("spaces count") << " clipboard" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestBindings::pickerSelectsExactMatch()
{
    QFETCH(QString, value);
    QFETCH(int, index);
    // Here and in the other tests the fixture is declared before the controls, so the store is
    // destroyed after the widgets bound to it.
    Fixture f;
    f.store.setDraft(withMethod(f.store, value));
    kit::Picker picker;
    settings::bindPicker(&picker, f.store, &ConfigDraft::outputMethod, methodOptions);
    QCOMPARE(picker.count(), 2);
    QCOMPARE(picker.itemText(0), QStringLiteral("Inject text"));
    QCOMPARE(picker.itemText(1), QStringLiteral("Clipboard"));
    QCOMPARE(picker.currentIndex(), index);
    // The same rule holds for every later published change, both ways.
    f.store.setDraft(withMethod(f.store, QStringLiteral("inject")));
    QCOMPARE(picker.currentIndex(), 0);
    f.store.setDraft(withMethod(f.store, value));
    QCOMPARE(picker.currentIndex(), index);
    // Showing no selection must not alter the draft: an unmatched value such as " clipboard" is
    // still stored as it was.
    QCOMPARE(f.store.draft().outputMethod, value);
}

void TestBindings::pickerChoiceWritesStoredValue()
{
    Fixture f;
    kit::Picker picker;
    settings::bindPicker(&picker, f.store, &ConfigDraft::outputMethod, methodOptions);
    QSignalSpy changes(&f.store, &ConfigStore::draftChanged);
    picker.setFocus();
    // Down moves from the first entry to the second, so this relies on a default draft whose
    // method is "inject".
    QTest::keyClick(&picker, Qt::Key_Down);
    QCOMPARE(f.store.draft().outputMethod, QStringLiteral("clipboard"));
    QCOMPARE(changes.count(), 1);
    // Emitting the signal does not itself move the selection. The index of 0 checked below
    // therefore comes from the draft change travelling back to the picker.
    Q_EMIT picker.activated(0);
    QCOMPARE(f.store.draft().outputMethod, QStringLiteral("inject"));
    QCOMPARE(picker.currentIndex(), 0);
}

void TestBindings::pickerKeepsUnknownValueUntilChosen()
{
    Fixture f;
    f.store.setDraft(withMethod(f.store, QStringLiteral("typewriter")));
    kit::Picker picker;
    settings::bindPicker(&picker, f.store, &ConfigDraft::outputMethod, methodOptions);
    QCOMPARE(picker.currentIndex(), -1);
    QCOMPARE(f.store.draft().outputMethod, QStringLiteral("typewriter"));
    Q_EMIT picker.activated(1);
    QCOMPARE(f.store.draft().outputMethod, QStringLiteral("clipboard"));
    QCOMPARE(picker.currentIndex(), 1);
}

void TestBindings::toggleShowsAndWrites()
{
    Fixture f;
    QCheckBox box(QStringLiteral("Auto paste"));
    // A check box reacts only to clicks on its indicator and label. At its size hint the centre
    // falls inside that area, while at the much larger default size of an unshown widget it would
    // miss.
    box.resize(box.sizeHint());
    settings::bindToggle(&box, f.store, &ConfigDraft::autoPaste);
    QCOMPARE(box.isChecked(), f.store.draft().autoPaste);
    const bool before = f.store.draft().autoPaste;
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.rect().center());
    QCOMPARE(f.store.draft().autoPaste, !before);
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Space);
    QCOMPARE(f.store.draft().autoPaste, before);
    // Now the other direction: the box must follow a draft published by the store.
    ConfigDraft draft = f.store.draft();
    draft.autoPaste = !before;
    f.store.setDraft(draft);
    QCOMPARE(box.isChecked(), !before);
}

void TestBindings::sliderMapsFieldOntoScale_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("position");
    QTest::newRow("lower end") << 0.1 << 0;
    QTest::newRow("upper end") << 0.95 << settings::sliderResolution;
    // The position is (value - 0.1) / 0.85 times the resolution, rounded. 0.525 gives 0.425 /
    // 0.85, exactly half.
    QTest::newRow("middle") << 0.525 << settings::sliderResolution / 2;
    // 0.4 / 0.85 is about 0.470588, so 4706 holds only while sliderResolution is 10000.
    QTest::newRow("default") << 0.5 << 4706;
}

void TestBindings::sliderMapsFieldOntoScale()
{
    QFETCH(double, value);
    QFETCH(int, position);
    Fixture f;
    ConfigDraft draft = f.store.draft();
    draft.vadThreshold = value;
    f.store.setDraft(draft);
    kit::Slider slider;
    settings::bindSlider(&slider, f.store, &ConfigDraft::vadThreshold, 0.1, 0.95);
    QCOMPARE(slider.minimum(), 0);
    QCOMPARE(slider.maximum(), settings::sliderResolution);
    QCOMPARE(slider.value(), position);
    // Binding must leave the field alone even where the position is rounded, as it is for 0.5.
    QCOMPARE(f.store.draft().vadThreshold, value);
}

void TestBindings::sliderOutOfRangeStaysUntilMoved_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("key"); // a key that moves the knob inward
    QTest::addColumn<double>("moved");
    // The knob stands at the nearest end, and the first inward step counts from that end and not
    // from the stored value: 0.05 gives 0.1 + 0.01 = 0.11, not 0.06. Likewise 1.5 gives 0.95 -
    // 0.01 = 0.94.
    QTest::newRow("below") << 0.05 << 0 << int(Qt::Key_Right) << 0.11;
    QTest::newRow("above") << 1.5 << settings::sliderResolution << int(Qt::Key_Left) << 0.94;
    QTest::newRow("negative infinity") << -std::numeric_limits<double>::infinity() << 0 << int(Qt::Key_Right) << 0.11;
    // NaN has no nearest end; the rule here is that it shows at the lower one.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0 << int(Qt::Key_Right) << 0.11;
}

void TestBindings::sliderOutOfRangeStaysUntilMoved()
{
    QFETCH(double, value);
    QFETCH(int, position);
    QFETCH(int, key);
    QFETCH(double, moved);
    Fixture f;
    ConfigDraft draft = f.store.draft();
    draft.vadThreshold = value;
    f.store.setDraft(draft);
    kit::Slider slider;
    settings::bindSlider(&slider, f.store, &ConfigDraft::vadThreshold, 0.1, 0.95);
    QCOMPARE(slider.value(), position);
    // Unrelated published changes redraw the knob but never write the field.
    f.store.setField(&ConfigDraft::language, QStringLiteral("de"));
    QCOMPARE(slider.value(), position);
    const double held = f.store.draft().vadThreshold;
    // NaN never equals itself, so that row needs the isnan() branch.
    QVERIFY(held == value || (std::isnan(held) && std::isnan(value)));
    // Pushing against the end it stands at is no move.
    slider.setFocus();
    // Presses the opposite of the row's key, outward against the end. The value must stay as
    // stored, so 1.5 is not pulled down to 0.95.
    QTest::keyClick(&slider, key == Qt::Key_Right ? Qt::Key_Left : Qt::Key_Right);
    const double pushed = f.store.draft().vadThreshold;
    QVERIFY(pushed == value || (std::isnan(pushed) && std::isnan(value)));
    QTest::keyClick(&slider, Qt::Key(key));
    QVERIFY(qAbs(f.store.draft().vadThreshold - moved) < 1e-9);
}

// Arrow keys move by 0.01 and page keys by 0.1, while Home and End jump to the ends of the range.
void TestBindings::sliderSteps_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("expected");
    // feedbackVolume over 0..1 starting at 0.5
    QTest::newRow("right") << int(Qt::Key_Right) << 0.51;
    QTest::newRow("up") << int(Qt::Key_Up) << 0.51;
    QTest::newRow("left") << int(Qt::Key_Left) << 0.49;
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 0.6;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 0.4;
    QTest::newRow("home") << int(Qt::Key_Home) << 0.0;
    QTest::newRow("end") << int(Qt::Key_End) << 1.0;
}

void TestBindings::sliderSteps()
{
    QFETCH(int, key);
    QFETCH(double, expected);
    Fixture f;
    ConfigDraft draft = f.store.draft();
    draft.feedbackVolume = 0.5;
    f.store.setDraft(draft);
    kit::Slider slider;
    settings::bindSlider(&slider, f.store, &ConfigDraft::feedbackVolume, 0.0, 1.0);
    slider.setFocus();
    QTest::keyClick(&slider, Qt::Key(key));
    // An absolute tolerance is used because a step may leave a tiny floating-point error, and a
    // relative comparison against the 0.0 of the Home row would accept only an exact zero.
    QVERIFY2(qAbs(f.store.draft().feedbackVolume - expected) < 1e-9,
             qPrintable(QString::number(f.store.draft().feedbackVolume)));
}

void TestBindings::sliderSpeaksEveryPress_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("spoken"); // after each of five presses

    QTest::newRow("threshold, right") << 0.1 << 0.95 << 0.5 << int(Qt::Key_Right)
                                      << QStringList{"0.51", "0.52", "0.53", "0.54", "0.55"};
    QTest::newRow("threshold, down") << 0.1 << 0.95 << 0.5 << int(Qt::Key_Down)
                                     << QStringList{"0.49", "0.48", "0.47", "0.46", "0.45"};
    // A start between two steps lands on a two-decimal value at the first press: 0.537 + 0.01 =
    // 0.547 becomes 0.55, and later presses continue from there.
    QTest::newRow("threshold between two steps")
        << 0.1 << 0.95 << 0.537 << int(Qt::Key_Right) << QStringList{"0.55", "0.56", "0.57", "0.58", "0.59"};
    // The last step is cut short by the end of the range: 0.90 + 0.1 would pass 0.95.
    QTest::newRow("threshold, page up to the end")
        << 0.1 << 0.95 << 0.5 << int(Qt::Key_PageUp) << QStringList{"0.60", "0.70", "0.80", "0.90", "0.95"};
    QTest::newRow("threshold, left at the start")
        << 0.1 << 0.95 << 0.12 << int(Qt::Key_Left) << QStringList{"0.11", "0.10", "0.10", "0.10", "0.10"};
    QTest::newRow("volume, page down") << 0.0 << 1.0 << 0.3 << int(Qt::Key_PageDown)
                                       << QStringList{"0.20", "0.10", "0.00", "0.00", "0.00"};
    QTest::newRow("volume, up") << 0.0 << 1.0 << 0.3 << int(Qt::Key_Up)
                                << QStringList{"0.31", "0.32", "0.33", "0.34", "0.35"};
}

// What a screen reader speaks moves by one step each press, and the file gets the value spoken.
void TestBindings::sliderSpeaksEveryPress()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, start);
    QFETCH(int, key);
    QFETCH(QStringList, spoken);
    Fixture f;
    ConfigDraft draft = f.store.draft();
    // vadThreshold carries the value in all rows, including those named for the volume; only the
    // range passed to bindSlider() differs.
    draft.vadThreshold = start;
    f.store.setDraft(draft);
    kit::Slider slider;
    settings::bindSlider(&slider, f.store, &ConfigDraft::vadThreshold, minimum, maximum);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&slider);
    QVERIFY(accessible && accessible->valueInterface());
    slider.setFocus();
    QStringList heard;
    for (int press = 0; press < spoken.size(); ++press) {
        QTest::keyClick(&slider, Qt::Key(key));
        heard << accessible->text(QAccessible::Value);
        QCOMPARE(accessible->valueInterface()->currentValue().toDouble(), heard.last().toDouble());
        // The stored value cannot simply be worked out from the knob position. On 0.1 to 0.95,
        // 0.51 falls at 4823.53, and the rounded position 4824 would give about 0.51004, which
        // fails this comparison.
        QCOMPARE(f.store.draft().vadThreshold, heard.last().toDouble());
    }
    QCOMPARE(heard, spoken);
}

void TestBindings::sliderWritesContinuouslyUnrounded()
{
    Fixture f;
    kit::Slider slider;
    settings::bindSlider(&slider, f.store, &ConfigDraft::vadThreshold, 0.1, 0.95);
    QSignalSpy changes(&f.store, &ConfigStore::draftChanged);
    // A drag delivers one valueChanged per position the knob passes; each one is written.
    slider.setSliderDown(true);
    // Position 1234 maps to 0.1 + 0.85 * 0.1234 = 0.20489, stored without rounding to the 0.01
    // step of the keys. Releasing the knob afterwards publishes nothing more, so the count stays
    // at four.
    for (int position : {1, 2, 3, 1234})
        slider.setSliderPosition(position);
    slider.setSliderDown(false);
    QCOMPARE(changes.count(), 4);
    QCOMPARE(f.store.draft().vadThreshold, 0.1 + 0.85 * 0.1234);
}

void TestBindings::textFieldWritesEveryKeystrokeUntrimmed()
{
    Fixture f;
    QLineEdit field;
    settings::bindTextField(&field, f.store, &ConfigDraft::trigger);
    QCOMPARE(field.text(), f.store.draft().trigger);
    field.selectAll();
    QSignalSpy changes(&f.store, &ConfigStore::draftChanged);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCOMPARE(f.store.draft().trigger, QString());
    QTest::keyClicks(&field, QStringLiteral(" ctrl, alt "));
    QCOMPARE(f.store.draft().trigger, QStringLiteral(" ctrl, alt "));
    // One change for deleting the whole selection, then one for each of the 11 characters typed,
    // spaces and comma included.
    QCOMPARE(changes.count(), 1 + 11);
}

void TestBindings::textFieldKeepsCaretAndLongText()
{
    Fixture f;
    // Longer than the 32767 characters a QLineEdit accepts by default, so the binding has to raise
    // that limit or the text would be cut.
    const QString longText(40000, QLatin1Char('k'));
    f.store.setField(&ConfigDraft::language, longText);
    QLineEdit field;
    settings::bindTextField(&field, f.store, &ConfigDraft::language);
    QCOMPARE(field.text(), longText);
    f.store.setField(&ConfigDraft::language, QStringLiteral("enus"));
    field.setCursorPosition(2);
    QTest::keyClick(&field, Qt::Key_Minus);
    QCOMPARE(f.store.draft().language, QStringLiteral("en-us"));
    // The caret moves from 2 to 3, just past the typed character. Calling setText() in response to
    // the field's own edit would send it to the end, at 5.
    QCOMPARE(field.cursorPosition(), 3);
}

void TestBindings::storeUpdatesNeverWriteBack()
{
    Fixture f;
    kit::Picker picker;
    QCheckBox box;
    kit::Slider slider;
    QLineEdit field;
    settings::bindPicker(&picker, f.store, &ConfigDraft::outputMethod, methodOptions);
    settings::bindToggle(&box, f.store, &ConfigDraft::autoPaste);
    settings::bindSlider(&slider, f.store, &ConfigDraft::feedbackVolume, 0.0, 1.0);
    settings::bindTextField(&field, f.store, &ConfigDraft::cancel);
    // Created after the bindings, so it counts only what follows. One setDraft() must give exactly
    // one signal; a control writing back while it is updated would add more.
    QSignalSpy changes(&f.store, &ConfigStore::draftChanged);
    ConfigDraft draft = f.store.draft();
    draft.outputMethod = QStringLiteral("clipboard");
    draft.autoPaste = !draft.autoPaste;
    // Lies between two positions: 1234.56789 rounds to 1235, and writing that back would turn the
    // field into 0.1235.
    draft.feedbackVolume = 0.123456789;
    draft.cancel = QStringLiteral("ctrl+c");
    f.store.setDraft(draft);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(picker.currentIndex(), 1);
    QCOMPARE(box.isChecked(), draft.autoPaste);
    QCOMPARE(slider.value(), 1235);
    QCOMPARE(field.text(), QStringLiteral("ctrl+c"));
    // The slider shows a rounded position but the field keeps its exact value.
    QCOMPARE(f.store.draft().feedbackVolume, 0.123456789);
}

void TestBindings::wheelOnlyWhenFocused()
{
    Fixture f;
    QScrollArea area;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *picker = new kit::Picker;
    auto *slider = new kit::Slider;
    auto *other = new QLineEdit;
    column->addWidget(other);
    column->addWidget(picker);
    column->addWidget(slider);
    // Makes the content far taller than the 200-pixel view, so there is room to scroll.
    column->addSpacing(2000);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(300, 200);
    settings::bindPicker(picker, f.store, &ConfigDraft::outputMethod, methodOptions);
    settings::bindSlider(slider, f.store, &ConfigDraft::feedbackVolume, 0.0, 1.0);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&area));
    // Keeps the focus away from the picker and the slider for the first half of the test.
    other->setFocus();
    const ConfigDraft before = f.store.draft();

    auto wheel = [](QWidget *target) {
        const QPoint local = target->rect().center();
        QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Only events from the window system travel on to the parent when ignored, as a real wheel's do.
        QSpontaneKeyEvent::setSpontaneous(&event);
        // notify() directly, as QTest does for keys: sendEvent() would clear the flag again.
        qApp->notify(target, &event);
    };
    for (QWidget *target : {static_cast<QWidget *>(picker), static_cast<QWidget *>(slider)}) {
        // Read again for each target, because the wheel over the picker has already scrolled the
        // page.
        const int scrolled = area.verticalScrollBar()->value();
        wheel(target);
        QVERIFY2(!target->hasFocus(), "a wheel must not give focus");
        QCOMPARE(f.store.draft().outputMethod, before.outputMethod);
        QCOMPARE(f.store.draft().feedbackVolume, before.feedbackVolume);
        QVERIFY2(area.verticalScrollBar()->value() > scrolled, "the page scrolls instead");
    }
    // With focus, the same wheel event must change the value. The event goes straight to the
    // widget, so it does not matter that the page has scrolled meanwhile.
    slider->setFocus();
    wheel(slider);
    QVERIFY(f.store.draft().feedbackVolume != before.feedbackVolume);
    picker->setFocus();
    wheel(picker);
    QCOMPARE(f.store.draft().outputMethod, QStringLiteral("clipboard"));
}

// Supplies main(), which creates the application object and runs the test slots. The moc include
// below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestBindings)
#include "tst_bindings.moc"

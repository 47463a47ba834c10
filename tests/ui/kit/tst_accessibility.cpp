/*
 * Asks Qt's accessibility layer about ordinary QLineEdits after the kit has installed its
 * interfaces, and compares the answers with the text, selection, signals and geometry of the field
 * itself. The text tests fetch the field's text interface through a shared helper and read
 * attribute runs or boundaries from it. The editing test goes through the editable interface and
 * watches the field's own signal. The Tab and geometry tests need a window on screen, so they wait
 * for it before they ask anything.
 */
#include "ui/kit/Accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// What a screen reader is told of a text field: it speaks the field from these answers, so each must cover the
// whole text.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the other slots, so every QLineEdit below is created and
    // queried after the interfaces are in place.
    void initTestCase() { kit::installAccessibleInterfaces(); }

    void textFieldAttributeRunIsTheWholeText_data();
    void textFieldAttributeRunIsTheWholeText();
    void textFieldTextAtOffset_data();
    void textFieldTextAtOffset();
    void textFieldReachedByTabIsSelectedWhole_data();
    void textFieldReachedByTabIsSelectedWhole();
    void textFieldEditsAreTyping_data();
    void textFieldEditsAreTyping();
    void textFieldCharactersLieWhereTheFieldDrawsThem();
};

namespace {

// Gives null when Qt has no interface for the edit or when that interface offers no text, so
// callers verify the pointer first. Qt's accessibility cache owns the interface: never delete it,
// and don't use it once the edit is gone.
QAccessibleTextInterface *textOf(QLineEdit *edit)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
    return accessible ? accessible->textInterface() : nullptr;
}

} // namespace

// The rows differ in length and alphabet. The ü counts as one QChar although UTF-8 needs two bytes
// for it, so a length taken in bytes would fail. The empty row still runs the loop once and
// expects the run 0 to 0.
void TestAccessibility::textFieldAttributeRunIsTheWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << QStringLiteral("esc");
    QTest::newRow("with plus") << QStringLiteral("shift+super");
    QTest::newRow("one character") << QStringLiteral("a");
    QTest::newRow("beyond latin") << QStringLiteral("strg+ü");
    QTest::newRow("empty") << QString();
}

void TestAccessibility::textFieldAttributeRunIsTheWholeText()
{
    QFETCH(QString, text);
    QLineEdit edit(text);
    QAccessibleTextInterface *accessible = textOf(&edit);
    QVERIFY(accessible);
    QCOMPARE(accessible->characterCount(), text.size());
    // Every offset a reader may ask for, the end included (the caret after Tab sits there).
    for (int offset = 0; offset <= text.size(); ++offset) {
        // Reset for each offset to a value no correct answer has, so an implementation that leaves
        // the out parameters untouched fails, even on the empty text.
        int start = -1;
        int end = -1;
        accessible->attributes(offset, &start, &end);
        // For "esc" the offsets 0, 1, 2 and 3 must each give the run 0 to 3.
        QCOMPARE(std::pair(start, end), std::pair(0, int(text.size())));
        QCOMPARE(accessible->text(start, end), text);
    }
}

void TestAccessibility::textFieldTextAtOffset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedStart");

    // Eleven characters: "shift" takes 0 to 4, the plus 5, and "super" 6 to 10. The expected
    // starts below count on these positions.
    const QString trigger = QStringLiteral("shift+super");
    QTest::newRow("line from the start") << trigger << QAccessible::LineBoundary << 0 << trigger << 0;
    // Offset 3 is one past the last character of "esc", where a caret at the end of the text
    // rests.
    QTest::newRow("line from the end") << QStringLiteral("esc") << QAccessible::LineBoundary << 3
                                       << QStringLiteral("esc") << 0;
    QTest::newRow("whole text") << trigger << QAccessible::NoBoundary << 4 << trigger << 0;
    QTest::newRow("first character") << trigger << QAccessible::CharBoundary << 0 << QStringLiteral("s") << 0;
    QTest::newRow("last character") << trigger << QAccessible::CharBoundary << 10 << QStringLiteral("r") << 10;
    QTest::newRow("first word") << trigger << QAccessible::WordBoundary << 2 << QStringLiteral("shift") << 0;
    // Offset 8 lies inside "super", so the word starts at 6: the plus ends a word and belongs to
    // neither side.
    QTest::newRow("last word") << trigger << QAccessible::WordBoundary << 8 << QStringLiteral("super") << 6;
}

void TestAccessibility::textFieldTextAtOffset()
{
    QFETCH(QString, text);
    QFETCH(QAccessible::TextBoundaryType, boundary);
    QFETCH(int, offset);
    QFETCH(QString, expected);
    QFETCH(int, expectedStart);
    QLineEdit edit(text);
    QAccessibleTextInterface *accessible = textOf(&edit);
    QVERIFY(accessible);
    int start = -1;
    int end = -1;
    QCOMPARE(accessible->textAtOffset(offset, boundary, &start, &end), expected);
    // The end is exclusive. The last word of "shift+super" must come back as 6 to 11, not 6 to 10.
    QCOMPARE(std::pair(start, end), std::pair(expectedStart, expectedStart + int(expected.size())));
}

void TestAccessibility::textFieldReachedByTabIsSelectedWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("cancel hotkey") << QStringLiteral("esc");
    QTest::newRow("trigger hotkey") << QStringLiteral("shift+super");
}

void TestAccessibility::textFieldReachedByTabIsSelectedWhole()
{
    QFETCH(QString, text);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QLineEdit(&window);
    auto *field = new QLineEdit(text, &window);
    field->setAccessibleName(QStringLiteral("Cancel hotkey"));
    layout->addWidget(before);
    layout->addWidget(field);
    window.show();
    // Keyboard focus goes to widgets of the active window, so the Tab below would prove nothing
    // before the window is active.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Focus starts in the first field so that Tab has to move it to the second, which is the way
    // of arriving that selects the text.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), field);

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Cancel hotkey"));
    QCOMPARE(accessible->text(QAccessible::Value), text);
    QVERIFY(accessible->state().focused);
    QVERIFY(accessible->state().editable);
    QAccessibleTextInterface *textInterface = accessible->textInterface();
    QCOMPARE(textInterface->selectionCount(), 1);
    int start = -1;
    int end = -1;
    textInterface->selection(0, &start, &end);
    QCOMPARE(textInterface->text(start, end), text);
    // Selecting the whole text leaves the caret behind its last character, so for "esc" the
    // position is 3.
    QCOMPARE(textInterface->cursorPosition(), text.size());
}

namespace {

// Picks which accessible call a row of the editing test makes.
enum class Edit { Insert, Delete, Replace, SetValue };

} // namespace

// Each row starts from "shift+super". The read-only rows expect that text back unchanged, because
// an accessible edit must respect the same lock as the keyboard.
void TestAccessibility::textFieldEditsAreTyping_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("expected");

    QTest::newRow("insert") << Edit::Insert << false << QStringLiteral("ctrl+shift+super");
    QTest::newRow("delete") << Edit::Delete << false << QStringLiteral("shift");
    QTest::newRow("replace") << Edit::Replace << false << QStringLiteral("alt+super");
    QTest::newRow("set value") << Edit::SetValue << false << QStringLiteral("esc");
    QTest::newRow("read-only insert") << Edit::Insert << true << QStringLiteral("shift+super");
    QTest::newRow("read-only replace") << Edit::Replace << true << QStringLiteral("shift+super");
    QTest::newRow("read-only set value") << Edit::SetValue << true << QStringLiteral("shift+super");
}

void TestAccessibility::textFieldEditsAreTyping()
{
    QFETCH(Edit, edit);
    QFETCH(bool, readOnly);
    QFETCH(QString, expected);
    QLineEdit field(QStringLiteral("shift+super"));
    field.setReadOnly(readOnly);
    // QLineEdit emits textEdited for edits made as a user makes them and not for setText(), so the
    // count shows which way the accessible edit took.
    QSignalSpy edited(&field, &QLineEdit::textEdited);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&field);
    QVERIFY(accessible);
    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
    QVERIFY(editable);
    QCOMPARE(accessible->state().readOnly, readOnly);
    switch (edit) {
    case Edit::Insert:
        editable->insertText(0, QStringLiteral("ctrl+"));
        break;
    case Edit::Delete:
        // The range is half open: 5 to 11 removes "+super" and leaves "shift".
        editable->deleteText(5, 11);
        break;
    case Edit::Replace:
        editable->replaceText(0, 5, QStringLiteral("alt"));
        break;
    case Edit::SetValue:
        accessible->setText(QAccessible::Value, QStringLiteral("esc"));
        break;
    }
    QCOMPARE(field.text(), expected);
    // The settings bind to textEdited: an edit that did not reach it would never be saved.
    QCOMPARE(edited.size(), readOnly ? 0 : 1);
    // A replacement must also arrive as a single signal that carries the final text, not as a
    // removal followed by an insertion. Read-only fields emit nothing, so there is no first signal
    // to read.
    if (!readOnly)
        QCOMPARE(edited.first().first().toString(), expected);
}

void TestAccessibility::textFieldCharactersLieWhereTheFieldDrawsThem()
{
    const QString text = QStringLiteral("shift+super");
    QLineEdit field(text);
    // Much wider than the size hint would ask for, so that the text need not scroll sideways and
    // push its first characters out of view.
    field.resize(400, field.sizeHint().height());
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    field.setCursorPosition(4);
    QAccessibleTextInterface *accessible = textOf(&field);
    QVERIFY(accessible);
    for (int offset = 0; offset < text.size(); ++offset) {
        // Accessible rectangles are in screen coordinates, hence the mapFromGlobal before the
        // field's own hit test is asked.
        const QRect character = accessible->characterRect(offset);
        QVERIFY2(character.width() > 0 && character.height() > 0, qPrintable(QString::number(offset)));
        // The field's own hit test puts the caret before this character at its left edge.
        QCOMPARE(field.cursorPositionAt(field.mapFromGlobal(character.topLeft())), offset);
        QCOMPARE(accessible->offsetAtPoint(character.center()), offset);
        // The last character has no successor whose left edge would check its right side. QRect's
        // right edge is its last pixel, so one pixel further must give the caret position 11.
        if (offset == text.size() - 1)
            QCOMPARE(field.cursorPositionAt(field.mapFromGlobal(character.topRight() + QPoint(1, 0))), text.size());
    }
    // A point five pixels left of the field hits no character and must give -1 rather than the
    // nearest offset.
    QCOMPARE(accessible->offsetAtPoint(field.mapToGlobal(QPoint(-5, 0))), -1);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"

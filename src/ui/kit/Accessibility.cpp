/*
 * Gives Qt's accessibility layer interfaces for line edits and the kit's own widgets, so that a
 * screen reader gets names, roles and values fit to be spoken. installAccessibleInterfaces()
 * registers the factory kitAccessible, which Qt asks by class name and which picks the matching
 * interface class. The interfaces keep no copy of a widget's text or value; they read it from the
 * widget when asked. setLive() marks a label with a property the factory looks at, and drops an
 * interface built before the mark; announce() then sends the event that makes the text heard.
 */
#include "ui/kit/Accessibility.h"

#include "ui/kit/Announcer.h"
#include "ui/kit/Controls.h"
#include "ui/kit/SymbolLabel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kit {

namespace {

// Set by setLive() and read by kitAccessible(). The mark sits on the object because the factory is
// handed nothing but a class name and an object.
constexpr const char *liveProperty = "kitLive";

// A status text whose changes are news: a notification named by its text.
class LiveTextAccessible : public QAccessibleWidget {
public:
    // Takes a function because QLabel and Announcer share no base class that has text().
    explicit LiveTextAccessible(QWidget *widget, std::function<QString()> text)
        : QAccessibleWidget(widget, QAccessible::Notification)
        , m_text(std::move(text))
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            return own.isEmpty() ? m_text() : own;
        }
        return QAccessibleWidget::text(t);
    }

private:
    // Called at each query, so the name follows the text. It captures a bare pointer to the
    // widget, so it must not be called once the widget is gone.
    std::function<QString()> m_text;
};

class SymbolIconAccessible : public QAccessibleWidget {
public:
    explicit SymbolIconAccessible(SymbolIcon *icon)
        : QAccessibleWidget(icon, QAccessible::Graphic)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            // The name is empty when symbolMeaning() does not know the symbol; the icon's own name
            // is not used in its place.
            return own.isEmpty() ? symbolMeaning(static_cast<SymbolIcon *>(widget())->symbolName()) : own;
        }
        return QAccessibleWidget::text(t);
    }
};

// One element: the text, with the symbol in front of it left out of the tree.
class SymbolLabelAccessible : public QAccessibleWidget {
public:
    explicit SymbolLabelAccessible(SymbolLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    // Worked out at each query, so a label that turns live later needs no new interface. The role
    // given to the constructor does not decide the answer.
    QAccessible::Role role() const override
    {
        return label()->isLive() ? QAccessible::Notification : QAccessible::StaticText;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return label()->text();
        return QAccessibleWidget::text(t);
    }
    // These four must agree: if one of them still gave out the symbol, a reader could reach a
    // child that the others deny.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

private:
    SymbolLabel *label() const { return static_cast<SymbolLabel *>(widget()); }
};

// Orca 48 speaks a value's "valuetext" attribute where there is one, else the bare number ("0.5"); Orca 43 shows
// the number with as many decimals as the smallest step has. Attributes came with Qt 6.8.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
class ValueText : public QAccessibleAttributesInterface {
public:
    QList<QAccessible::Attribute> attributeKeys() const override { return {QAccessible::Attribute::Custom}; }
    QVariant attributeValue(QAccessible::Attribute key) const override
    {
        if (key != QAccessible::Attribute::Custom)
            return {};
        return QVariant::fromValue(QHash<QString, QString>{{QStringLiteral("valuetext"), valueText()}});
    }

protected:
    virtual QString valueText() const = 0;
    // The cast to the attributes base has to happen before the pointer becomes void*. With several
    // bases each part of the object has its own address, and the caller casts the void* straight
    // back to the interface it asked for.
    void *valueTextCast(QAccessible::InterfaceType type)
    {
        return type == QAccessible::AttributesInterface ? static_cast<QAccessibleAttributesInterface *>(this) : nullptr;
    }
};
#else
// The same members for older Qt, so SliderAccessible needs no version check of its own. The null
// from valueTextCast() sends interface_cast() on to the base class.
class ValueText {
public:
    virtual ~ValueText() = default;

protected:
    virtual QString valueText() const = 0;
    void *valueTextCast(QAccessible::InterfaceType) { return nullptr; }
};
#endif

// The value in the setting's own units, as the file keeps it (two decimals), instead of the knob's steps.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface, public ValueText {
public:
    explicit SliderAccessible(Slider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        if (void *attributes = valueTextCast(type))
            return attributes;
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return valueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return rounded(slider()->scaledValue()); }
    // Snaps to the nearest knob position and clamps to the scale. With knob positions 0 to 10 on a
    // scale of 0 to 1, 0.26 moves a knob at 0 to position 3 (2.6 rounded), which reads back as
    // 0.3.
    void setCurrentValue(const QVariant &value) override { slider()->setScaledValue(value.toDouble()); }
    QVariant maximumValue() const override { return slider()->scaleMaximum(); }
    QVariant minimumValue() const override { return slider()->scaleMinimum(); }
    // The smallest change the file keeps; screen readers show as many decimals as this step has.
    QVariant minimumStepSize() const override { return 0.01; }

protected:
    QString valueText() const override { return QString::number(rounded(slider()->scaledValue()), 'f', 2); }

private:
    // To two decimals: a knob at 1 of 3 on a scale of 0 to 1 stands at 0.3333, which becomes 33
    // hundredths, so 0.33. currentValue() and valueText() both use it, so number and spoken text
    // agree.
    static double rounded(double value) { return std::round(value * 100) / 100; }
    Slider *slider() const { return static_cast<Slider *>(widget()); }
};

// A line edit's text for screen readers. Qt 6.4's own gives each attribute run as an empty range at the offset
// asked; Orca builds the text it speaks from those runs and so drops the last character. The field has no
// formatting, so its one run is the whole text. Edits from an assistive tool go through the field as typing
// does: a read-only field stays as it is, and whoever listens to textEdited hears of them.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (edit()->isReadOnly())
            state.readOnly = true;
        else
            state.editable = true;
        // Every echo mode but Normal counts as a password field, including the one that shows
        // nothing.
        state.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return shown();
        // A field without an accessible name is named by its placeholder; a name that was set
        // comes from the base class.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return edit()->placeholderText();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        // Through replaceText(), so that its read-only check holds here too.
        replaceText(0, characterCount(), text);
    }

    // Text
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = shown();
        // Start is clamped first because it is the lower bound for end. For "hello", (3, -1) gives
        // "lo", (2, 99) gives "llo", and the reversed (4, 2) has its end raised to 4 and gives an
        // empty text.
        const qsizetype start = std::clamp<qsizetype>(startOffset, 0, all.size());
        const qsizetype end = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, start, all.size());
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }

    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // Both offsets are already 0 here, so a caller asking for a selection that does not exist
        // still gets defined values.
        if (selectionIndex != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = edit()->selectionEnd();
    }
    // A line edit holds one selection at most, so adding one replaces the one there.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // The field wants a start and a length: offsets 2 to 5 become start 2, length 3. A
        // reversed range gives a negative length, which selects backwards.
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }

    // Measured from the caret, where the field is scrolled to now. The field gives its caret's rectangle widened
    // alike on both sides; the caret is in its middle.
    QRect characterRect(int offset) const override
    {
        const QString all = shown();
        if (offset < 0 || offset >= all.size())
            return {};
        const QFontMetricsF metrics(edit()->font());
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const qreal caretX = caret.left() + caret.width() / 2;
        // Back from the caret to where the text begins, then forward to the character. With every
        // character 8 wide, the cursor at 5 and the caret at x 100, the text begins at 60 and
        // character 2 at 76. The result is not clipped, so a character scrolled out of view gets a
        // place outside the field.
        const qreal x = caretX - metrics.horizontalAdvance(all.left(edit()->cursorPosition()))
            + metrics.horizontalAdvance(all.left(offset));
        const QRect local = QRectF(x, caret.y(), metrics.horizontalAdvance(all.mid(offset, 1)), caret.height()).toRect();
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    // The point is in screen coordinates, as characterRect() returns them. Each character is
    // measured in turn; a point on none of them gives -1.
    int offsetAtPoint(const QPoint &point) const override
    {
        for (int offset = 0; offset < characterCount(); ++offset) {
            if (characterRect(offset).contains(point))
                return offset;
        }
        return -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        edit()->setCursorPosition(endIndex);
        // The start comes last, so the cursor ends there and the start is what stays in view when
        // the range is wider than the field.
        edit()->setCursorPosition(startIndex);
    }

    // Editable text
    void deleteText(int startOffset, int endOffset) override
    {
        // An empty range must stop here: with nothing selected, del() would remove the character
        // after the cursor. Read-only is checked because it bars the user's typing, not a call to
        // the field's functions.
        if (edit()->isReadOnly() || endOffset <= startOffset)
            return;
        edit()->setSelection(startOffset, endOffset - startOffset);
        edit()->del();
    }
    void insertText(int offset, const QString &text) override
    {
        if (edit()->isReadOnly())
            return;
        // Moving the cursor also drops a selection, which insert() would otherwise overwrite.
        edit()->setCursorPosition(offset);
        edit()->insert(text);
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (edit()->isReadOnly())
            return;
        edit()->setSelection(startOffset, endOffset - startOffset);
        // insert() overwrites the selection, so old and new text change places in one edit and no
        // listener sees the field without either.
        edit()->insert(text);
    }

private:
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
    // What the field shows, never a password behind it.
    QString shown() const { return edit()->displayText(); }
};

// Qt asks with the object's own class name first and then with those of its base classes, so a
// subclass of QLineEdit is served too. Null means no answer here, and Qt goes on looking. Qt owns
// the interface returned. The static casts rely on the class name just compared, as do the casts
// inside the interface classes.
QAccessibleInterface *kitAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("QLineEdit"))
        return new LineEditAccessible(static_cast<QLineEdit *>(object));
    if (className == QLatin1String("kit::SymbolIcon"))
        return new SymbolIconAccessible(static_cast<SymbolIcon *>(object));
    if (className == QLatin1String("kit::SymbolLabel"))
        return new SymbolLabelAccessible(static_cast<SymbolLabel *>(object));
    if (className == QLatin1String("kit::Slider"))
        return new SliderAccessible(static_cast<Slider *>(object));
    // A label without the mark falls through to null and so gets Qt's own interface for a QLabel.
    if (className == QLatin1String("kit::WrappedLabel") && object->property(liveProperty).toBool()) {
        auto *label = static_cast<QLabel *>(object);
        return new LiveTextAccessible(label, [label] { return label->text(); });
    }
    if (className == QLatin1String("kit::Announcer")) {
        auto *announcer = static_cast<Announcer *>(object);
        return new LiveTextAccessible(announcer, [announcer] { return announcer->text(); });
    }
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    // The initializer of a static runs on the first call only, so each widget's constructor can
    // call this freely.
    static const bool installed = (QAccessible::installFactory(kitAccessible), true);
    Q_UNUSED(installed);
}

QString symbolMeaning(const QString &symbolName)
{
    // The macro only marks the words for translation and leaves them in English. They are
    // translated at each lookup, so this table can be static and still follow a change of
    // language.
    static const std::pair<const char *, const char *> meanings[]{
        {"mic.circle.fill", QT_TRANSLATE_NOOP("kit", "Microphone")},
        {"keyboard", QT_TRANSLATE_NOOP("kit", "Keyboard")},
        {"cpu", QT_TRANSLATE_NOOP("kit", "Processor")},
        {"text.cursor", QT_TRANSLATE_NOOP("kit", "Text")},
        {"waveform", QT_TRANSLATE_NOOP("kit", "Sound")},
        {"gearshape", QT_TRANSLATE_NOOP("kit", "Settings")},
        {"checkmark.seal.fill", QT_TRANSLATE_NOOP("kit", "Success")},
        {"checkmark.circle.fill", QT_TRANSLATE_NOOP("kit", "Ready")},
        {"arrow.down.circle", QT_TRANSLATE_NOOP("kit", "Download")},
        {"lock.shield", QT_TRANSLATE_NOOP("kit", "Privacy")},
        {"exclamationmark.triangle.fill", QT_TRANSLATE_NOOP("kit", "Warning")},
    };
    for (const auto &[name, meaning] : meanings) {
        if (symbolName == QLatin1String(name))
            return QCoreApplication::translate("kit", meaning);
    }
    return {};
}

void setLive(QLabel *label)
{
    installAccessibleInterfaces();
    // Must come before the query below: if no interface exists yet, that query builds one, and the
    // factory has to see the mark by then.
    label->setProperty(liveProperty, true);
    // QLabel's constructor already asked for an interface, as the QLabel it then was; that one goes.
    QAccessibleInterface *known = QAccessible::queryAccessibleInterface(label);
    // An interface that is already a notification is kept, so a second call changes nothing. Once
    // another one is deleted, the next query goes through the factory again and builds the live
    // one.
    if (known && known->role() != QAccessible::Notification)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

// Set the new text before calling this: the event carries no text, and the reader gets it by
// asking the widget for its name.
void announce(QWidget *liveLabel)
{
    // Orca speaks a notification when it shows; the label stays on screen, so it shows anew.
    QAccessibleEvent shown(liveLabel, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace kit

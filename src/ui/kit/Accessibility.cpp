#include "ui/kit/Accessibility.h"

#include "ui/kit/Announcer.h"
#include "ui/kit/Controls.h"
#include "ui/kit/SymbolLabel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLabel>

#include <cmath>
#include <functional>

namespace kit {

namespace {

constexpr const char *liveProperty = "kitLive";

// A status text whose changes are news: a notification named by its text.
class LiveTextAccessible : public QAccessibleWidget {
public:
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
    void *valueTextCast(QAccessible::InterfaceType type)
    {
        return type == QAccessible::AttributesInterface ? static_cast<QAccessibleAttributesInterface *>(this) : nullptr;
    }
};
#else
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
    void setCurrentValue(const QVariant &value) override { slider()->setScaledValue(value.toDouble()); }
    QVariant maximumValue() const override { return slider()->scaleMaximum(); }
    QVariant minimumValue() const override { return slider()->scaleMinimum(); }
    // The smallest change the file keeps; screen readers show as many decimals as this step has.
    QVariant minimumStepSize() const override { return 0.01; }

protected:
    QString valueText() const override { return QString::number(rounded(slider()->scaledValue()), 'f', 2); }

private:
    static double rounded(double value) { return std::round(value * 100) / 100; }
    Slider *slider() const { return static_cast<Slider *>(widget()); }
};

QAccessibleInterface *kitAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("kit::SymbolIcon"))
        return new SymbolIconAccessible(static_cast<SymbolIcon *>(object));
    if (className == QLatin1String("kit::SymbolLabel"))
        return new SymbolLabelAccessible(static_cast<SymbolLabel *>(object));
    if (className == QLatin1String("kit::Slider"))
        return new SliderAccessible(static_cast<Slider *>(object));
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
    static const bool installed = (QAccessible::installFactory(kitAccessible), true);
    Q_UNUSED(installed);
}

QString symbolMeaning(const QString &symbolName)
{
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
    label->setProperty(liveProperty, true);
    // QLabel's constructor already asked for an interface, as the QLabel it then was; that one goes.
    QAccessibleInterface *known = QAccessible::queryAccessibleInterface(label);
    if (known && known->role() != QAccessible::Notification)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

void announce(QWidget *liveLabel)
{
    // Orca speaks a notification when it shows; the label stays on screen, so it shows anew.
    QAccessibleEvent shown(liveLabel, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace kit

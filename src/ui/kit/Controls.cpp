#include "ui/kit/Controls.h"

#include "ui/kit/Accessibility.h"
#include "ui/kit/Card.h"
#include "ui/kit/Style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// An unfocused control hands the wheel on; true when it did.
bool passesWheelOn(const QWidget *control, QWheelEvent *event)
{
    if (control->hasFocus())
        return false;
    event->ignore();
    return true;
}

// Between the fill and the focus ring around it.
constexpr int ringGap = 2;

} // namespace

Picker::Picker(QWidget *parent)
    : QComboBox(parent)
{
    // The default wheel focus would let a scroll over the picker grab it; focus comes from click and tab only.
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void Picker::wheelEvent(QWheelEvent *event)
{
    if (!passesWheelOn(this, event))
        QComboBox::wheelEvent(event);
}

Slider::Slider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setTickPosition(QSlider::NoTicks);
    installAccessibleInterfaces();
}

void Slider::setScale(double minimum, double maximum)
{
    m_scaleMinimum = minimum;
    m_scaleMaximum = maximum;
}

double Slider::scaledValue() const
{
    if (m_keyValue)
        return *m_keyValue;
    const int steps = maximum() - minimum();
    const double fraction = steps > 0 ? double(value() - minimum()) / steps : 0.0;
    return m_scaleMinimum + (m_scaleMaximum - m_scaleMinimum) * fraction;
}

void Slider::setScaledValue(double value)
{
    const double span = m_scaleMaximum - m_scaleMinimum;
    const double fraction = span > 0 && !std::isnan(value) ? std::clamp((value - m_scaleMinimum) / span, 0.0, 1.0) : 0.0;
    setValue(minimum() + int(std::lround(fraction * (maximum() - minimum()))));
}

void Slider::wheelEvent(QWheelEvent *event)
{
    if (!passesWheelOn(this, event))
        QSlider::wheelEvent(event);
}

void Slider::keyPressEvent(QKeyEvent *event)
{
    int steps = 0;
    const int forward = isRightToLeft() ? -1 : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        steps = -forward;
        break;
    case Qt::Key_Right:
        steps = forward;
        break;
    case Qt::Key_Up:
        steps = 1;
        break;
    case Qt::Key_Down:
        steps = -1;
        break;
    case Qt::Key_PageUp:
        steps = 10;
        break;
    case Qt::Key_PageDown:
        steps = -10;
        break;
    default:
        break;
    }
    if (m_keyStep <= 0 || steps == 0 || event->modifiers() != Qt::NoModifier) {
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
    // From the value as spoken, so that a value between two steps goes to the next one it shows.
    const double target = std::clamp((std::round(scaledValue() / m_keyStep) + steps) * m_keyStep, m_scaleMinimum,
                                     m_scaleMaximum);
    const double before = scaledValue();
    const int position = value();
    m_keyMoving = true;
    m_keyValue = target;
    setScaledValue(target);
    m_keyMoving = false;
    // The knob may not have moved a whole place of its scale while the value did.
    if (value() == position && target != before)
        Q_EMIT valueChanged(position);
}

void Slider::sliderChange(SliderChange change)
{
    if (change == SliderValueChange && !m_keyMoving)
        m_keyValue.reset();
    QSlider::sliderChange(change);
}

ProminentButton::ProminentButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
}

QSize ProminentButton::sizeHint() const
{
    // The style's button, and room for the gap between fill and focus ring on each side.
    return QPushButton::sizeHint() + QSize(2 * ringGap, 2 * ringGap);
}

void ProminentButton::paintEvent(QPaintEvent *)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = QApplication::palette(this);
    QColor fill = color(SemanticColor::Accent, p);
    if (!isEnabled())
        fill.setAlphaF(0.45f);
    else if (isDown())
        fill = fill.darker(118);
    else if (option.state & QStyle::State_MouseOver)
        fill = fill.lighter(108);
    // A gap of the background between fill and ring, so that the ring stands out from both.
    const qreal inset = 1.5 + ringGap;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.fillPath(continuousRoundedRect(shape, 5), fill);
    if (hasFocus()) {
        const QColor behind = parentWidget() ? parentWidget()->palette().color(parentWidget()->backgroundRole())
                                             : p.color(QPalette::Window);
        const QPen ring(focusRingColor(p, behind), 2);
        painter.strokePath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7), ring);
    }
    QColor ink = p.color(QPalette::HighlightedText);
    if (!isEnabled())
        ink.setAlphaF(0.7f);
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

} // namespace kit

#include "Controls.h"

#include "Card.h"
#include "Style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>
#include <QWheelEvent>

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
}

void Slider::wheelEvent(QWheelEvent *event)
{
    if (!passesWheelOn(this, event))
        QSlider::wheelEvent(event);
}

ProminentButton::ProminentButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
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
    const QRectF shape = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.fillPath(continuousRoundedRect(shape, 6), fill);
    if (hasFocus()) {
        QPen ring(color(SemanticColor::Accent, p, 0.5), 2);
        painter.strokePath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7), ring);
    }
    QColor ink = p.color(QPalette::HighlightedText);
    if (!isEnabled())
        ink.setAlphaF(0.7f);
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

} // namespace kit

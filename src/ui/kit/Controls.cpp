#include "Controls.h"

#include <QWheelEvent>

namespace kit {

Picker::Picker(QWidget *parent)
    : QComboBox(parent)
{
    // The default wheel focus would let a scroll over the picker grab it; focus comes from click and tab only.
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void Picker::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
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
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

} // namespace kit

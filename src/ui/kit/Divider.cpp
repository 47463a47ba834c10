/*
 * Fills its whole rectangle with the separator colour, looked up in the palette at each paint.
 */
#include "ui/kit/Divider.h"

#include "ui/kit/Style.h"

#include <QPainter>

namespace kit {

Divider::Divider(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent)
    , m_orientation(orientation)
{
    // Fixed across the line holds it to sizeHint's one pixel; Expanding lets it stretch along.
    if (orientation == Qt::Horizontal)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), color(SemanticColor::Separator, palette()));
}

} // namespace kit

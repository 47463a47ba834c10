#include "FocusRingStyle.h"

#include "Style.h"

#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace kit {

FocusRingStyle::FocusRingStyle(QStyle *base)
    : QProxyStyle(base)
{
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // As the styles do: a ring only once the keyboard has moved the focus, none after a click.
    if (!(option->state & State_KeyboardFocusChange))
        return;
    // A push button's ring lies on its face; a check box's beside its box, on the window.
    const bool onFace = qobject_cast<const QPushButton *>(widget) != nullptr;
    const QColor behind = option->palette.color(onFace ? QPalette::Button : QPalette::Window);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(focusRingColor(option->palette, behind), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
    painter->restore();
}

} // namespace kit

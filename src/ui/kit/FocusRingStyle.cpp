#include "ui/kit/FocusRingStyle.h"

#include "ui/kit/Style.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

#include <algorithm>

namespace kit {

namespace {

void drawRing(QPainter *painter, const QRect &rect, const QPalette &palette, QPalette::ColorRole behind)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(focusRingColor(palette, palette.color(behind)), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
    painter->restore();
}

// As the styles do: a ring only once the keyboard has moved the focus, none after a click.
bool showsRing(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

} // namespace

FocusRingStyle::FocusRingStyle(QStyle *base)
    : QProxyStyle(base)
{
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // Not every style asks for a focus frame on a push button (Fusion only tints its outline): the ring goes on
    // the face, inside the button's frame.
    if (element == CE_PushButton && showsRing(option)) {
        const int inset = pixelMetric(PM_DefaultFrameWidth, option, widget) + 2;
        drawRing(painter, option->rect.adjusted(inset, inset, -inset, -inset), option->palette, QPalette::Button);
    }
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A push button has its ring from drawControl; a check box has it around its text, on the window.
    if (qobject_cast<const QPushButton *>(widget) || !(option->state & State_KeyboardFocusChange))
        return;
    drawRing(painter, option->rect, option->palette, QPalette::Window);
}

int FocusRingStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    const int own = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight: {
        // The style's indicator suits its usual text; at a larger one it keeps that share of the line.
        const QFontMetrics metrics = widget ? widget->fontMetrics() : QFontMetrics(QApplication::font());
        return std::max(own, qRound(metrics.height() * 0.8));
    }
    default:
        return own;
    }
}

} // namespace kit

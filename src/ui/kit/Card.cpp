#include "ui/kit/Card.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>

namespace kit {

namespace {

// Control points of one continuous corner, in units of the radius, measured from the corner point along the
// two edges (the curve starts 1.528 radii before the corner, the usual "squircle" corner of modern UI kits).
constexpr qreal cornerExtent = 1.52866483;

void addCorner(QPainterPath &path, const QPointF &corner, const QPointF &alongIn, const QPointF &alongOut, qreal r)
{
    // alongIn points from the corner back along the edge we arrive on; alongOut along the edge we leave on.
    auto at = [&](qreal in, qreal out) { return corner + alongIn * (in * r) + alongOut * (out * r); };
    path.lineTo(at(cornerExtent, 0));
    path.cubicTo(at(1.08849296, 0), at(0.86840694, 0), at(0.63149379, 0.07491139));
    path.cubicTo(at(0.37282383, 0.16905956), at(0.16905956, 0.37282383), at(0.07491139, 0.63149379));
    path.cubicTo(at(0, 0.86840694), at(0, 1.08849296), at(0, cornerExtent));
}

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / (2 * cornerExtent));
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const QPointF right(1, 0), left(-1, 0), down(0, 1), up(0, -1);
    path.moveTo(rect.left() + cornerExtent * r, rect.top());
    addCorner(path, rect.topRight(), left, down, r);
    addCorner(path, rect.bottomRight(), up, left, r);
    addCorner(path, rect.bottomLeft(), right, up, r);
    addCorner(path, rect.topLeft(), down, right, r);
    path.closeSubpath();
    return path;
}

Card::Card(const Look &look, QWidget *parent)
    : QWidget(parent)
    , m_look(look)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(look.padding, look.padding, look.padding, look.padding);
    m_layout->setSpacing(look.spacing);
    whenPaletteChanges(this, [this] { adaptPalette(); });
    adaptPalette();
}

Card::Card(QWidget *parent)
    : Card(Look{}, parent)
{
}

void Card::changeEvent(QEvent *event)
{
    const auto type = event->type();
    if (!m_adapting
        && (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange || type == QEvent::ParentChange))
        adaptPalette();
    QWidget::changeEvent(event);
}

void Card::adaptPalette()
{
    // Fills come from the application palette, never from a card's adapted one, so nested cards do not drift.
    const QPalette source = QApplication::palette(this);
    const QPalette behind = parentWidget() ? parentWidget()->palette() : source;
    QColor surface = behind.color(QPalette::Window);
    if (m_look.fill)
        surface = composited(color(m_look.fill->color, source, m_look.fill->opacity), surface);
    const bool dark = isDark(source);
    const QColor text = source.color(QPalette::WindowText);
    QPalette adapted = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        adapted.setColor(group, QPalette::Window, surface);
        if (dark) {
            adapted.setColor(group, QPalette::Base, mixed(surface, text, 0.07));
            adapted.setColor(group, QPalette::Button, mixed(surface, text, 0.14));
        }
    }
    m_adapting = true;
    setPalette(adapted);
    m_adapting = false;
}

void Card::paintEvent(QPaintEvent *)
{
    const QPalette source = QApplication::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the line so the whole outline falls inside the widget and on whole pixels.
    const qreal inset = m_look.outline ? m_look.outlineWidth / 2 : 0;
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                                     m_look.radius);
    if (m_look.fill)
        painter.fillPath(shape, color(m_look.fill->color, source, m_look.fill->opacity));
    if (m_look.outline && m_look.outlineWidth > 0) {
        QPen pen(color(m_look.outline->color, source, m_look.outline->opacity), m_look.outlineWidth, Qt::SolidLine,
                 Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(shape, pen);
    }
}

} // namespace kit

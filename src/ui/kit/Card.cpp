#include "Card.h"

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
}

Card::Card(QWidget *parent)
    : Card(Look{}, parent)
{
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the line so the whole outline falls inside the widget and on whole pixels.
    const qreal inset = m_look.outline ? m_look.outlineWidth / 2 : 0;
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_look.radius);
    if (m_look.fill)
        painter.fillPath(shape, color(m_look.fill->color, palette(), m_look.fill->opacity));
    if (m_look.outline && m_look.outlineWidth > 0) {
        QPen pen(color(m_look.outline->color, palette(), m_look.outline->opacity), m_look.outlineWidth, Qt::SolidLine,
                 Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(shape, pen);
    }
}

} // namespace kit

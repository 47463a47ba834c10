/*
 * Places items in a row once the width reaches sideBySideWidth(), and stacks them at full width
 * below that. heightForWidth() and setGeometry() follow the same steps: leave out empty items,
 * compare the width with that threshold, take widths from columnWidths() and measure with
 * itemHeight(). They must keep agreeing, or the height reported would not fit the arrangement
 * made. settleLayouts() stands apart from the class and pushes a changed size up through the
 * parent widgets.
 */
#include "ui/kit/ReflowLayout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kit {

ReflowLayout::ReflowLayout(Columns columns, QWidget *parent)
    : QLayout(parent)
    , m_columns(columns)
{
    setContentsMargins(0, 0, 0, 0);
}

ReflowLayout::~ReflowLayout()
{
    // The layout owns its items until takeAt() hands one over to the caller.
    qDeleteAll(m_items);
}

void ReflowLayout::setLeastColumn(int characters)
{
    // A negative count becomes 0, which leaves the items' minimum widths to set the column alone.
    m_leastColumn = qMax(0, characters);
    invalidate();
}

void ReflowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *ReflowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

void ReflowLayout::invalidate()
{
    // -1 marks the cached height as stale; a changed item or setting can alter the height at an
    // unchanged width.
    m_cachedWidth = -1;
    QLayout::invalidate();
}

QList<QLayoutItem *> ReflowLayout::visibleItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        // The item of a hidden widget counts as empty, so it takes up neither a column nor a gap.
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

int ReflowLayout::itemHeight(QLayoutItem *item, int width)
{
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return qMax(height, item->minimumSize().height());
}

int ReflowLayout::sideBySideWidth() const
{
    const QList<QLayoutItem *> shown = visibleItems();
    if (shown.isEmpty())
        return 0;
    const QMargins m = contentsMargins();
    const int gaps = int(shown.size() - 1) * gap() + m.left() + m.right();
    if (m_columns == Columns::Natural) {
        int width = 0;
        for (QLayoutItem *item : shown)
            width += item->minimumSize().width();
        return width + gaps;
    }
    const QWidget *owner = parentWidget();
    // The widest need sets every column: 20 characters of 7 pixels ask for 140, but an item with a
    // minimum of 160 makes two columns and a gap of 10 need 330.
    int column = owner ? owner->fontMetrics().averageCharWidth() * m_leastColumn : 0;
    for (QLayoutItem *item : shown)
        column = qMax(column, item->minimumSize().width());
    return int(shown.size()) * column + gaps;
}

QList<int> ReflowLayout::columnWidths(const QList<QLayoutItem *> &shown, int inner) const
{
    const int count = int(shown.size());
    const int room = inner - (count - 1) * gap();
    QList<int> widths;
    if (m_columns == Columns::Natural) {
        // An item that would like more than its minimum (a text that wraps) gets no more than leaves the items
        // after it their minimum.
        int after = 0;
        for (QLayoutItem *item : shown)
            after += item->minimumSize().width();
        int used = 0;
        for (int i = 0; i < count - 1; ++i) {
            QLayoutItem *item = shown.at(i);
            const int least = item->minimumSize().width();
            after -= least;
            const int wanted = qBound(least, item->sizeHint().width(), item->maximumSize().width());
            // With room 300, a first item wanting 250 and a last one needing 80, the first gets
            // 300 - 0 - 80 = 220.
            widths.append(qMax(least, qMin(wanted, room - used - after)));
            used += widths.last();
        }
        widths.append(room - used);
        return widths;
    }
    // The last share takes what the division left over, so the row ends at the edge.
    const int share = room / count;
    // A room of 100 for three items gives 33, 33 and 34.
    for (int i = 0; i < count; ++i)
        widths.append(i == count - 1 ? room - share * (count - 1) : share);
    return widths;
}

int ReflowLayout::heightForWidth(int width) const
{
    // Only the latest width is remembered, so asking for another one replaces it.
    if (width == m_cachedWidth)
        return m_cachedHeight;
    const QList<QLayoutItem *> shown = visibleItems();
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right();
    int height = 0;
    if (!shown.isEmpty() && isSideBySide(width)) {
        const QList<int> widths = columnWidths(shown, inner);
        for (qsizetype i = 0; i < shown.size(); ++i)
            height = qMax(height, itemHeight(shown.at(i), widths.at(i)));
    } else {
        for (QLayoutItem *item : shown)
            height += itemHeight(item, inner);
        // Without the lower bound, an empty layout would subtract a gap.
        height += qMax<int>(0, int(shown.size()) - 1) * gap();
    }
    m_cachedWidth = width;
    m_cachedHeight = height + m.top() + m.bottom();
    return m_cachedHeight;
}

QSize ReflowLayout::minimumSize() const
{
    // One above the other: as narrow as the widest item allows.
    int width = 0;
    for (QLayoutItem *item : visibleItems())
        width = qMax(width, item->minimumSize().width());
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize ReflowLayout::sizeHint() const
{
    // Prefers the row, though the layout can shrink to the stacked width.
    const int width = qMax(sideBySideWidth(), minimumSize().width());
    return {width, heightForWidth(width)};
}

void ReflowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QList<QLayoutItem *> shown = visibleItems();
    if (shown.isEmpty())
        return;
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    if (isSideBySide(rect.width())) {
        const QList<int> widths = columnWidths(shown, area.width());
        int row = 0;
        for (qsizetype i = 0; i < shown.size(); ++i)
            row = qMax(row, itemHeight(shown.at(i), widths.at(i)));
        row = qMin(row, area.height());
        int left = area.left();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const int height = qMin(row, itemHeight(shown.at(i), widths.at(i)));
            // In a row 40 high, a Natural item 20 high starts 10 down.
            const int top = m_columns == Columns::Natural ? area.top() + (row - height) / 2 : area.top();
            QRect cell(left, top, widths.at(i), height);
            if (rtl)
                cell.moveLeft(area.left() + area.right() - cell.right());
            shown.at(i)->setGeometry(cell);
            left += widths.at(i) + gap();
        }
        return;
    }
    int y = area.top();
    for (QLayoutItem *item : shown) {
        const int height = itemHeight(item, area.width());
        item->setGeometry(QRect(area.left(), y, area.width(), height));
        y += height + gap();
    }
}

void settleLayouts(QWidget *changed)
{
    if (!changed || !changed->isVisible())
        return;
    // Goes from the inside out, so each parent measures children that are already up to date.
    // sendEvent() delivers at once, where a posted request would wait for the event loop.
    for (QWidget *widget = changed; widget; widget = widget->parentWidget()) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(widget, &request);
        if (widget->isWindow())
            break;
    }
}

} // namespace kit

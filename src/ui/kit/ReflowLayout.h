#pragma once

#include <QLayout>
#include <QList>

namespace kit {

// Items side by side where the width allows, one above the other at the full width below it. Side by side, the
// items share the width equally, aligned to the top (Equal), or all but the last keep their own width (no more than
// leaves the others their least) and the last takes the rest, centred on one line (Natural). Heights follow the width
// (height for width), so the arrangement is decided within one layout pass.
class ReflowLayout : public QLayout {
public:
    enum class Columns { Equal, Natural };

    explicit ReflowLayout(Columns columns, QWidget *parent = nullptr);
    ~ReflowLayout() override;

    // Equal: the least width, in average characters of the parent's font, an item gets while it stands beside
    // the others; short of that, its wrapped texts would stand a few words to a line.
    void setLeastColumn(int characters);

    // The narrowest width at which the items stand side by side.
    int sideBySideWidth() const;
    bool isSideBySide(int width) const { return width >= sideBySideWidth(); }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

private:
    QList<QLayoutItem *> visibleItems() const;
    static int itemHeight(QLayoutItem *item, int width);
    int gap() const { return qMax(0, spacing()); }
    // The widths of the items side by side within inner.
    QList<int> columnWidths(const QList<QLayoutItem *> &shown, int inner) const;

    Columns m_columns;
    QList<QLayoutItem *> m_items;
    int m_leastColumn = 0;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = -1;
};

// Lays out at once every widget from changed up to its window, and the scroll areas between them, after a change
// of its size hint. Otherwise each of them takes its turn in an event of its own, one after the other, and a
// paint or a look in between finds the widgets above still at their old size, squeezing what they hold.
void settleLayouts(QWidget *changed);

} // namespace kit

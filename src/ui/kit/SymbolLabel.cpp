/*
 * Draws a named symbol as a widget and pairs one with a line of text. SymbolIcon takes its size
 * from its font and its ink from the WindowText colour; paintEvent() and prepareShown() share
 * pixmap(), so both ask for the same image. SymbolLabel sets an icon and a label in one row and
 * reports a changed text to assistive technology.
 */
#include "ui/kit/SymbolLabel.h"

#include "ui/kit/Accessibility.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace kit {

SymbolIcon::SymbolIcon(const QString &symbolName, QWidget *parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    installAccessibleInterfaces();
}

void SymbolIcon::setSymbolName(const QString &symbolName)
{
    // The size depends on the font, not on the symbol, so a repaint is enough.
    m_symbolName = symbolName;
    update();
}

int SymbolIcon::side() const
{
    // Symbols stand a little taller than the font's em, as a capital letter with its accent would. The em is the
    // pixel size that matching would give a scalable font, worked out without loading a font engine: a symbol's
    // font is often one that no text draws with.
    const QFont f = font();
    int pixels = f.pixelSize();
    // A font set in points has a pixel size of -1. At 10 pt and 96 dpi the em is 13.33, rounded to
    // 13, and the side 13 * 1.15, rounded to 15.
    if (pixels <= 0)
        pixels = qRound(std::floor(f.pointSizeF() * logicalDpiY() / 72.0 * 100 + 0.5) / 100);
    return qMax(8, qRound(pixels * 1.15));
}

QSize SymbolIcon::sizeHint() const
{
    return {side(), side()};
}

QPixmap SymbolIcon::pixmap() const
{
    const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    return symbolPixmap(m_symbolName, side(), ink, devicePixelRatioF());
}

void SymbolIcon::prepareShown(const QWidget *window)
{
    if (!window)
        return;
    for (const SymbolIcon *icon : window->findChildren<SymbolIcon *>()) {
        if (icon->isVisible())
            icon->pixmap();
    }
}

void SymbolIcon::paintEvent(QPaintEvent *)
{
    const QPixmap pixmap = this->pixmap();
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    const QSize size = pixmap.deviceIndependentSize().toSize();
    painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), pixmap);
}

void SymbolIcon::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

SymbolLabel::SymbolLabel(const QString &symbolName, const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolIcon(symbolName, this))
    , m_label(new QLabel(text, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(defaultSpacing);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    m_label->setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    installAccessibleInterfaces();
}

QString SymbolLabel::text() const
{
    return m_label->text();
}

void SymbolLabel::setText(const QString &text)
{
    // Setting the same text again must not announce a new name.
    if (text == m_label->text())
        return;
    m_label->setText(text);
    // Sent after the label has changed, so a reader that asks back gets the new text.
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

void SymbolLabel::setSpacing(int spacing)
{
    // The cast relies on the QHBoxLayout installed by the constructor; another layout type would
    // break it.
    static_cast<QHBoxLayout *>(layout())->setSpacing(spacing);
}

} // namespace kit

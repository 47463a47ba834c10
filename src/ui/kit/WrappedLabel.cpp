#include "ui/kit/WrappedLabel.h"

#include <QPainter>
#include <QTextLayout>

namespace kit {

namespace {

// The text layout breaks lines only at line separators; every line break of the text (a CRLF pair
// counted once) becomes one, so tool output and error texts keep their own lines.
QString laidOut(QString text)
{
    // The pair goes first; the loop below would otherwise turn its two characters into two
    // separators and add an empty line.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (const char16_t lineBreak : {u'\n', u'\r', u'\v', u'\f', u'\u0085', u'\u2029'})
        text.replace(lineBreak, QChar::LineSeparator);
    return text;
}

// White space as Unicode regular expressions know it (\\s): the separators, the ASCII controls of space, and the
// Mongolian vowel separator, which newer Unicode moved out of the separators.
bool isSpace(QChar c)
{
    return c.isSpace() || c == QChar(0x180E);
}

} // namespace

WrappedLabel::WrappedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedLabel::setWrapAnywhere(bool anywhere)
{
    m_anywhere = anywhere;
    m_cache.clear();
    updateGeometry();
    update();
}

void WrappedLabel::setMaxLines(int lines)
{
    m_maxLines = qMax(0, lines);
    updateGeometry();
    update();
}

WrappedLabel::Lines WrappedLabel::lines(int width) const
{
    // Layouts ask for the height at many widths per pass; laying the text out again each time is what
    // a window full of labels would spend its start on.
    for (const CachedLines &c : m_cache) {
        if (c.width == width && c.maxLines == m_maxLines && c.text == text() && c.font == font())
            return c.lines;
    }
    Lines result;
    const QString content = laidOut(text());
    if (!content.isEmpty() && width > 0) {
        QTextLayout layout(content, font());
        QTextOption option;
        option.setWrapMode(m_anywhere ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // The limit is checked once a further line exists: with a limit of 2, a text of
            // exactly two lines is not truncated, while a third line sets the flag and is left
            // out.
            if (m_maxLines > 0 && result.ranges.size() == m_maxLines) {
                result.truncated = true;
                break;
            }
            result.ranges.append({line.textStart(), line.textLength()});
        }
        layout.endLayout();
    }
    if (m_cache.size() == cacheSize)
        m_cache.removeFirst();
    m_cache.append({width, m_maxLines, text(), font(), result});
    return result;
}

bool WrappedLabel::isTruncated() const
{
    return lines(contentsRect().width()).truncated;
}

int WrappedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // Empty text or no width gives no ranges; counting at least one line keeps the label from
    // collapsing.
    const qsizetype count = qMax<qsizetype>(1, lines(width - m.left() - m.right()).ranges.size());
    return int(count) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QSize WrappedLabel::sizeHint() const
{
    // Prefer one line as wide as the text, within reason; the layout narrows it and asks heightForWidth.
    const QMargins m = contentsMargins();
    int widest = 0;
    for (const QString &line : laidOut(text()).split(QChar::LineSeparator))
        widest = qMax(widest, fontMetrics().horizontalAdvance(line));
    // With an average character of 7 pixels the cap is 560: a text 900 wide asks for 560 and the
    // height of its wrapped lines.
    const int natural = qMin(widest + 1, fontMetrics().averageCharWidth() * 80);
    // The longest word may exceed the cap. Margins come off the minimum first, because they are
    // added back to whichever width wins.
    const int width = qMax(natural, minimumSizeHint().width() - m.left() - m.right()) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    int least = metrics.averageCharWidth() * 4;
    if (!m_anywhere) {
        if (m_longestWord.text != text() || m_longestWord.font != font()) {
            // A line is never narrower than its longest word; + 1 for the fraction the advances round away.
            const QString content = laidOut(text());
            int widest = 0;
            for (qsizetype start = 0, end = 0; start < content.size(); start = end + 1) {
                end = start;
                while (end < content.size() && !isSpace(content.at(end)))
                    ++end;
                if (end > start)
                    widest = qMax(widest, metrics.horizontalAdvance(content.sliced(start, end - start)) + 1);
            }
            m_longestWord = {text(), font(), widest};
        }
        least = m_longestWord.width;
    }
    return {least + m.left() + m.right(), metrics.lineSpacing() + m.top() + m.bottom()};
}

void WrappedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    const QString content = laidOut(text());
    const Lines shown = lines(area.width());
    int y = area.top() + metrics.ascent();
    for (qsizetype i = 0; i < shown.ranges.size(); ++i) {
        const auto [start, length] = shown.ranges.at(i);
        QString line = content.mid(start, length);
        if (shown.truncated && i == shown.ranges.size() - 1) {
            // The last line shown takes in all the remaining text, so the ellipsis falls near the
            // edge and not where the line would have wrapped.
            QString rest = content.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            line = metrics.elidedText(rest, Qt::ElideRight, area.width());
            // elidedText() adds no ellipsis where the rest fits: "a" and "b" on two lines, limited
            // to one, become "a b". The mark is then added by hand, with its width set aside
            // first.
            if (!line.endsWith(QChar(0x2026)))
                line = metrics.elidedText(rest, Qt::ElideRight, area.width() - metrics.horizontalAdvance(QChar(0x2026)))
                    + QChar(0x2026);
        } else {
            // A range can end in the separator that broke the line; left in, it would count in the
            // advance that places right-to-left text.
            while (line.endsWith(QChar::LineSeparator))
                line.chop(1);
        }
        const int x = layoutDirection() == Qt::RightToLeft ? area.right() - metrics.horizontalAdvance(line) : area.left();
        painter.drawText(QPoint(x, y), line);
        y += metrics.lineSpacing();
    }
}

} // namespace kit

#include "DownloadOutput.h"

#include <QTextBoundaryFinder>

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

std::optional<QString> DownloadOutput::feed(QByteArrayView bytes)
{
    const QString text = m_decoder.decode(bytes);
    if (text.isEmpty())
        return std::nullopt;
    keep(text);
    return lastVisibleLine(text);
}

void DownloadOutput::close()
{
    if (m_decoder.holdsPartialCharacter()) {
        keep(QStringView(u"\uFFFD"));
        m_decoder.resetState();
    }
}

// QChar::isSpace is exactly the Unicode space separators, the tab and the line breaks.
std::optional<QString> DownloadOutput::lastVisibleLine(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    if (end == 0)
        return std::nullopt;
    qsizetype begin = 0;
    while (text[begin].isSpace())
        ++begin;
    qsizetype lineStart = end;
    while (lineStart > begin && !isLineBreak(text[lineStart - 1]))
        --lineStart;
    return text.sliced(lineStart, end - lineStart).toString();
}

void DownloadOutput::keep(QStringView text)
{
    if (m_headComplete)
        return;
    m_head += text;
    // A boundary is final once the character after it is known, so the head is complete as soon as
    // a character beyond the shown ones has begun.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_head);
    qsizetype characters = 0;
    qsizetype lastBoundary = 0;
    qsizetype previousBoundary = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        previousBoundary = lastBoundary;
        lastBoundary = at;
        if (++characters == shownCharacters && at < m_head.size()) {
            m_head.truncate(at);
            m_headComplete = true;
            return;
        }
    }
    if (m_head.size() > maxHeldUnits) {
        // The last character may still be growing; leave it out whole.
        m_head.truncate(previousBoundary);
        m_headComplete = true;
    }
}

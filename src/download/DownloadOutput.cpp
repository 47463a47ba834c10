#include "download/DownloadOutput.h"

#include <QTextBoundaryFinder>

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Where the character that bytes ends in begins, when the end cuts it off; bytes.size() otherwise.
qsizetype cutCharacterStart(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const uchar c = uchar(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: its lead stands further back
        const qsizetype length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        return c < 0xF5 && length > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

// A short look back covers the last line of nearly all output; a longer line doubles it, up to half the
// chunk, past which the whole chunk is filtered and decoded.
constexpr qsizetype tailWindow = 1024;

// The beginning of text, up to count user-perceived characters.
QString firstCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++characters == count)
            return text.first(at);
    }
    return text;
}

} // namespace

std::optional<QString> DownloadOutput::feed(QByteArrayView chunk)
{
    m_screen.write(chunk);
    // Once the head is in, only the chunk's last line is ever used: decoding or filtering the rest of a large
    // chunk would cost more than everything else the reader does.
    if (m_headComplete && chunk.size() > tailWindow)
        return lastVisibleLineOfTail(chunk);
    const QByteArrayView bytes = m_control.filter(chunk);
    QByteArray whole = m_pending + bytes;
    const qsizetype cut = cutCharacterStart(whole);
    m_pending = whole.sliced(cut);
    whole.truncate(cut);
    // Invalid bytes become U+FFFD, as in one decoding of the whole stream.
    const QString text = QString::fromUtf8(whole);
    if (text.isEmpty())
        return std::nullopt;
    keep(text);
    return lastVisibleLine(text);
}

// The same line as lastVisibleLine() of the whole chunk filtered and decoded, with held bytes in front. A tail
// is read from its first ASCII byte: the decoder starts afresh there, whatever came before it.
std::optional<QString> DownloadOutput::lastVisibleLineOfTail(QByteArrayView chunk)
{
    for (qsizetype window = tailWindow; window <= chunk.size() / 2; window *= 2) {
        const ControlSequenceFilter::Tail filtered = m_control.tail(chunk, chunk.size() - window);
        const QByteArrayView bytes = filtered.text;
        const qsizetype cut = cutCharacterStart(bytes);
        qsizetype from = 0;
        while (from < cut && uchar(bytes[from]) >= 0x80)
            ++from;
        const QString tail = QString::fromUtf8(bytes.sliced(from, cut - from));
        // The tail answers for the whole chunk when a line break stands between visible text and the
        // tail's last visible character: the chunk's first visible character then lies before it.
        qsizetype end = tail.size();
        while (end > 0 && tail[end - 1].isSpace())
            --end;
        qsizetype lineStart = end;
        while (lineStart > 0 && !isLineBreak(tail[lineStart - 1]))
            --lineStart;
        qsizetype visible = lineStart - 1;
        while (visible > 0 && tail[visible - 1].isSpace())
            --visible;
        if (end > 0 && visible > 0) {
            m_control.take(filtered);
            m_pending = bytes.sliced(cut).toByteArray();
            return tail.sliced(lineStart, end - lineStart);
        }
    }
    const QByteArrayView bytes = m_control.filter(chunk);
    const qsizetype cut = cutCharacterStart(bytes);
    QByteArray whole = m_pending + bytes.first(cut);
    m_pending = bytes.sliced(cut).toByteArray();
    return lastVisibleLine(QString::fromUtf8(whole));
}

void DownloadOutput::close()
{
    if (!m_pending.isEmpty()) {
        keep(QStringView(u"\uFFFD"));
        m_pending.clear();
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

QString DownloadOutput::failureText() const
{
    const QStringList lines = m_screen.lines();
    if (lines.isEmpty())
        return QString();
    const QString shown = lines.join(u'\n');
    const QString head = firstCharacters(shown, shownCharacters);
    if (head.size() == shown.size())
        return shown;
    // A line break always ends a character, so the last line starts on a boundary.
    const qsizetype lastStart = shown.size() - lines.last().size();
    const QString last = firstCharacters(lines.last(), shownCharacters);
    if (head.size() > lastStart)
        return QString(shown.first(lastStart) + last);
    if (head.size() == lastStart)
        return head + last;
    return head + u'\n' + last;
}

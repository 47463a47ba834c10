#include "download/TerminalScreen.h"

#include <QVarLengthArray>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uchar esc = 0x1B;
constexpr uchar bel = 0x07;
constexpr uchar can = 0x18;
constexpr uchar sub = 0x1A;

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// Printable bytes and the tab, which a line keeps as it is.
bool isRunByte(uchar byte)
{
    return (byte >= 0x20 && byte != 0x7F) || byte == '\t';
}

// Code points, counted eight bytes at a time: a continuation byte is the one with its top bits 10.
qsizetype columnsOf(QByteArrayView bytes)
{
    constexpr quint64 high = 0x8080808080808080ULL;
    constexpr quint64 low = 0x0101010101010101ULL;
    qsizetype continuations = 0;
    qsizetype at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        quint64 word;
        std::memcpy(&word, bytes.data() + at, 8);
        // One bit a byte, summed by the multiplication into the top byte.
        continuations += qsizetype((((word & ~(word << 1) & high) >> 7) * low) >> 56);
    }
    for (; at < bytes.size(); ++at)
        continuations += isContinuation(uchar(bytes[at]));
    return bytes.size() - continuations;
}

QString shownLine(const QByteArray &bytes)
{
    // A character that the end cut off is one replacement character, not one for each of its bytes.
    qsizetype whole = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const uchar c = uchar(bytes[bytes.size() - back]);
        if (isContinuation(c))
            continue;
        const qsizetype length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        if (c < 0xF5 && length > back)
            whole = bytes.size() - back;
        break;
    }
    QString line = QString::fromUtf8(bytes.first(whole));
    if (whole < bytes.size())
        line += QChar::ReplacementCharacter;
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace())
        --end;
    line.truncate(end);
    return line;
}

constexpr quint64 lowBits = 0x0101010101010101ULL;
constexpr quint64 highBits = 0x8080808080808080ULL;

bool hasZeroByte(quint64 word)
{
    return ((word - lowBits) & ~word & highBits) != 0;
}

bool isTextOrReturn(uchar byte)
{
    return isRunByte(byte) || byte == '\r';
}

#if defined(__SSE2__)
// Whether 64 bytes from data hold a control other than tab and carriage return, 16 at a time.
bool holdsControl64(const char *data)
{
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i ret = _mm_set1_epi8('\r');
    __m128i found = _mm_setzero_si128();
    for (int part = 0; part < 64; part += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + part));
        // Unsigned v <= 0x1F where the smaller of the two is v itself.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);
        const __m128i kept = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, ret));
        found = _mm_or_si128(found, _mm_or_si128(_mm_andnot_si128(kept, control), _mm_cmpeq_epi8(v, del)));
    }
    return _mm_movemask_epi8(found) != 0;
}
#endif

// Whether bytes hold nothing but text and carriage returns; many at a time, as long as they hold no control.
bool isTextAndReturns(QByteArrayView bytes)
{
    qsizetype at = 0;
#if defined(__SSE2__)
    for (; at + 64 <= bytes.size(); at += 64) {
        if (holdsControl64(bytes.data() + at))
            return false;
    }
#endif
    for (; at + 8 <= bytes.size(); at += 8) {
        quint64 word;
        std::memcpy(&word, bytes.data() + at, 8);
        if (!hasZeroByte(word & 0xE0E0E0E0E0E0E0E0ULL) && !hasZeroByte(word ^ 0x7F7F7F7F7F7F7F7FULL))
            continue;
        for (qsizetype i = at; i < at + 8; ++i) {
            if (!isTextOrReturn(uchar(bytes[i])))
                return false;
        }
    }
    for (; at < bytes.size(); ++at) {
        if (!isTextOrReturn(uchar(bytes[at])))
            return false;
    }
    return true;
}

// The carriage returns of bytes from the last to the first. A progress bar's frames are short, and one search
// per frame would cost more in starting than in reading; so 64 bytes are looked at in one go, from the end.
class ReturnsBackward {
public:
    explicit ReturnsBackward(QByteArrayView bytes)
        : m_bytes(bytes)
        , m_base(bytes.size())
    {
    }

    // The next carriage return before the last one found, or -1.
    qsizetype previous()
    {
        while (m_mask == 0) {
            if (m_base == 0)
                return -1;
            load();
        }
        const int bit = 63 - std::countl_zero(m_mask);
        m_mask &= ~(quint64(1) << bit);
        return m_base + bit;
    }

private:
    // The block of up to 64 bytes before m_base.
    void load()
    {
        const qsizetype start = std::max<qsizetype>(0, m_base - 64);
        const char *data = m_bytes.data() + start;
        quint64 mask = 0;
#if defined(__SSE2__)
        if (m_base - start == 64) {
            const __m128i ret = _mm_set1_epi8('\r');
            for (int part = 0; part < 64; part += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + part));
                mask |= quint64(quint16(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ret)))) << part;
            }
            m_base = start;
            m_mask = mask;
            return;
        }
#endif
        for (qsizetype i = 0; i < m_base - start; ++i) {
            if (data[i] == '\r')
                mask |= quint64(1) << i;
        }
        m_base = start;
        m_mask = mask;
    }

    QByteArrayView m_bytes;
    // Where the block in m_mask begins; its bits are the carriage returns not yet handed out.
    qsizetype m_base;
    quint64 m_mask = 0;
};

} // namespace

void TerminalScreen::write(QByteArrayView bytes)
{
    if (m_state == State::Text && isTextAndReturns(bytes)) {
        writeRedraws(bytes);
        return;
    }
    qsizetype at = 0;
    while (at < bytes.size()) {
        const uchar byte = uchar(bytes[at]);
        switch (m_state) {
        case State::Text:
            if (isRunByte(byte)) {
                qsizetype end = at + 1;
                while (end < bytes.size() && isRunByte(uchar(bytes[end])))
                    ++end;
                writeText(bytes.sliced(at, end - at));
                at = end;
                continue;
            }
            if (byte == '\r') {
                m_column = 0;
                m_offset = 0;
            } else if (byte == '\n' || byte == '\v' || byte == '\f') {
                lineFeed();
            } else if (byte == '\b') {
                if (m_column > 0) {
                    --m_column;
                    m_offset = -1;
                }
            } else if (byte == esc) {
                m_state = State::Escape;
            }
            break;
        case State::Escape:
            if (byte == '[') {
                m_state = State::Csi;
                m_params.clear();
            } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
                m_state = State::String;
            } else if (byte >= 0x20 && byte <= 0x2F) {
                m_state = State::Intermediate;
            } else if (byte >= 0x30 && byte <= 0x7E) {
                // Reverse index: the line above, as cursor-up.
                if (byte == 'M') {
                    m_row = std::max<qsizetype>(0, m_row - 1);
                    m_offset = -1;
                }
                m_state = State::Text;
            } else if (byte != esc) {
                m_state = State::Text;
                continue; // a bare ESC goes, the byte after it is read as if it had not been there
            }
            break;
        case State::Intermediate:
        case State::Csi: {
            const uchar firstFinal = m_state == State::Csi ? 0x40 : 0x30;
            if (byte >= 0x20 && byte < firstFinal) {
                if (m_state == State::Csi && m_params.size() < 64)
                    m_params.append(char(byte));
            } else if (byte >= firstFinal && byte <= 0x7E) {
                if (m_state == State::Csi)
                    csi(char(byte));
                m_state = State::Text;
            } else if (byte == esc) {
                m_state = State::Escape;
            } else if (byte == '\r' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\b' || byte == '\t') {
                // A terminal acts on these inside a sequence too, and the sequence goes on.
                const State inside = m_state;
                m_state = State::Text;
                write(bytes.sliced(at, 1));
                m_state = inside;
            } else if (byte == can || byte == sub || byte >= 0x7F) {
                m_state = State::Text;
                if (byte >= 0x7F)
                    continue; // the sequence ends there, unfinished, and the byte is text
            }
            break;
        }
        case State::String:
            if (byte == esc)
                m_state = State::StringEscape;
            else if (byte == bel || byte == can || byte == sub)
                m_state = State::Text;
            break;
        case State::StringEscape:
            if (byte == '\\') {
                m_state = State::Text;
                break;
            }
            m_state = State::Escape;
            continue;
        }
        ++at;
    }
}

// A progress bar redrawn with carriage returns, the common flood: a frame leaves something on the line only where
// it is wider than every frame after it, so the frames are looked at from the last, and most are skipped by their
// length in bytes alone.
void TerminalScreen::writeRedraws(QByteArrayView bytes)
{
    const qsizetype firstReturn = bytes.indexOf('\r');
    if (firstReturn < 0) {
        if (!bytes.isEmpty())
            writeText(bytes);
        return;
    }
    if (firstReturn > 0)
        writeText(bytes.first(firstReturn));
    QVarLengthArray<QByteArrayView, 8> shown;
    qsizetype widest = -1;
    ReturnsBackward returns(bytes);
    for (qsizetype end = bytes.size(); end > firstReturn;) {
        const qsizetype start = returns.previous();
        const QByteArrayView frame = bytes.sliced(start + 1, end - start - 1);
        if (frame.size() > widest) {
            if (const qsizetype columns = columnsOf(frame); columns > widest) {
                shown.append(frame);
                widest = columns;
            }
        }
        end = start;
    }
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
        m_column = 0;
        m_offset = 0;
        if (!shown[i].isEmpty())
            writeText(shown[i]);
    }
}

qsizetype TerminalScreen::offsetOf(const QByteArray &line, qsizetype column) const
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (isContinuation(uchar(line[i])))
            continue;
        if (count == column)
            return i;
        ++count;
    }
    return line.size() + (column - count);
}

void TerminalScreen::writeText(QByteArrayView run)
{
    QByteArray &text = line();
    if (m_offset < 0) {
        m_offset = offsetOf(text, m_column);
        // The cursor stands past the line's end: the columns in between are blank.
        if (m_offset > text.size()) {
            text.append(QByteArray(m_offset - text.size(), ' '));
        }
    }
    const qsizetype columns = columnsOf(run);
    if (m_offset == text.size()) {
        text.append(run.data(), run.size());
    } else {
        // The new characters take the place of as many old ones, whatever their length in bytes.
        qsizetype end = m_offset;
        for (qsizetype k = 0; k < columns && end < text.size(); ++k) {
            ++end;
            while (end < text.size() && isContinuation(uchar(text[end])))
                ++end;
        }
        text.replace(m_offset, end - m_offset, run);
    }
    m_offset += run.size();
    m_column += columns;
    if (text.size() > maxLineBytes) {
        qsizetype cut = maxLineBytes;
        while (cut > 0 && isContinuation(uchar(text[cut])))
            --cut;
        text.truncate(cut);
        m_offset = std::min(m_offset, text.size());
        m_column = columnsOf(text.first(m_offset));
    }
}

void TerminalScreen::lineFeed()
{
    ++m_row;
    if (m_row == qsizetype(m_lines.size())) {
        if (qsizetype(m_lines.size()) < reachableLines) {
            m_lines.emplace_back();
        } else {
            // The top line scrolls out of reach; its storage serves the new line.
            QByteArray top = std::move(m_lines.front());
            m_lines.pop_front();
            --m_row;
            if (m_finalUnits < maxFinalUnits) {
                const QString final = shownLine(top);
                if (!m_final.isEmpty() || !final.isEmpty()) {
                    m_final << final;
                    m_finalUnits += final.size() + 1;
                }
            }
            top.truncate(0);
            m_lines.push_back(std::move(top));
        }
    }
    m_column = 0;
    m_offset = 0;
}

void TerminalScreen::csi(char final)
{
    // Private sequences (modes, queries) move nothing.
    if (!m_params.isEmpty() && m_params[0] >= '<' && m_params[0] <= '?')
        return;
    QList<qsizetype> numbers;
    for (const QByteArray &part : m_params.split(';')) {
        bool ok = false;
        const qsizetype n = part.toLongLong(&ok);
        numbers << (ok ? std::min<qsizetype>(n, maxLineBytes) : 0);
    }
    const qsizetype first = numbers.value(0);
    const qsizetype count = std::max<qsizetype>(1, first);
    const qsizetype lastRow = qsizetype(m_lines.size()) - 1;
    switch (final) {
    case 'A':
        m_row = std::max<qsizetype>(0, m_row - count);
        break;
    case 'B':
        m_row = std::min(lastRow, m_row + count);
        break;
    case 'C':
        m_column = std::min(maxLineBytes, m_column + count);
        break;
    case 'D':
        m_column = std::max<qsizetype>(0, m_column - count);
        break;
    case 'E':
        m_row = std::min(lastRow, m_row + count);
        m_column = 0;
        break;
    case 'F':
        m_row = std::max<qsizetype>(0, m_row - count);
        m_column = 0;
        break;
    case 'G':
        m_column = count - 1;
        break;
    case 'H':
    case 'f':
        m_row = std::min(lastRow, count - 1);
        m_column = std::max<qsizetype>(1, numbers.value(1)) - 1;
        break;
    case 'K':
    case 'J': {
        QByteArray &text = line();
        const qsizetype at = std::min(offsetOf(text, m_column), text.size());
        if (first == 0) {
            text.truncate(at);
            if (final == 'J')
                m_lines.resize(size_t(m_row + 1));
        } else if (first == 1) {
            const qsizetype through = std::min(offsetOf(text, m_column + 1), text.size());
            text.replace(0, through, QByteArray(columnsOf(QByteArrayView(text).first(through)), ' '));
            if (final == 'J')
                std::fill(m_lines.begin(), m_lines.begin() + m_row, QByteArray());
        } else if (final == 'K') {
            text.clear();
        } else {
            std::fill(m_lines.begin(), m_lines.end(), QByteArray());
        }
        break;
    }
    default:
        return;
    }
    m_offset = -1;
}

QStringList TerminalScreen::lines() const
{
    QStringList shown = m_final;
    for (const QByteArray &bytes : m_lines)
        shown << shownLine(bytes);
    while (!shown.isEmpty() && shown.back().isEmpty())
        shown.removeLast();
    qsizetype blank = 0;
    while (blank < shown.size() && shown[blank].isEmpty())
        ++blank;
    return shown.mid(blank);
}

#include "download/ControlSequenceFilter.h"

#include <cstring>

namespace {

constexpr uchar esc = 0x1B;
constexpr uchar bel = 0x07;
// Cancel and substitute end any sequence, as in a terminal.
constexpr uchar can = 0x18;
constexpr uchar sub = 0x1A;

bool isLineBreakOrTab(uchar byte)
{
    return byte >= 0x09 && byte <= 0x0D;
}

// Where the last ESC of bytes is, or -1; glibc looks at many bytes at once, so plain text costs little.
qsizetype lastEscape(QByteArrayView bytes)
{
#if defined(__GLIBC__)
    const void *found = ::memrchr(bytes.data(), esc, size_t(bytes.size()));
    return found ? static_cast<const char *>(found) - bytes.data() : -1;
#else
    return bytes.lastIndexOf(char(esc));
#endif
}

} // namespace

bool ControlSequenceFilter::isText(uchar byte)
{
    return byte >= 0x20 || isLineBreakOrTab(byte);
}

bool ControlSequenceFilter::step(uchar byte)
{
    switch (m_state) {
    case State::Text:
        if (byte == esc)
            m_state = State::Escape;
        return isText(byte);
    case State::Escape:
        if (byte == '[') {
            m_state = State::Csi;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            m_state = State::String;
        } else if (byte >= 0x20 && byte <= 0x2F) {
            m_state = State::Intermediate;
        } else if (byte >= 0x30 && byte <= 0x7E) {
            m_state = State::Text;
        } else if (byte != esc) {
            // A bare ESC: it goes, what follows it is read as if it had not been there.
            m_state = State::Text;
            return isText(byte);
        }
        return false;
    case State::Intermediate:
    case State::Csi: {
        // Parameters and intermediates, then one final byte; an escape's final may be a digit, a CSI's not.
        const uchar firstFinal = m_state == State::Csi ? 0x40 : 0x30;
        if (byte >= 0x20 && byte < firstFinal)
            return false;
        if (byte >= firstFinal && byte <= 0x7E) {
            m_state = State::Text;
            return false;
        }
        if (byte == esc) {
            m_state = State::Escape;
            return false;
        }
        // A line break or a tab inside a sequence acts as it always does, and the sequence goes on.
        if (isLineBreakOrTab(byte))
            return true;
        if (byte < 0x20) {
            if (byte == can || byte == sub)
                m_state = State::Text;
            return false;
        }
        // Anything else cannot be part of a sequence: the sequence ends there, unfinished, and it is text.
        m_state = State::Text;
        return true;
    }
    case State::String:
        if (byte == esc)
            m_state = State::StringEscape;
        else if (byte == bel || byte == can || byte == sub)
            m_state = State::Text;
        return false;
    case State::StringEscape:
        if (byte == '\\') {
            m_state = State::Text;
            return false;
        }
        // Not the string's end but the start of another sequence.
        m_state = State::Escape;
        return step(byte);
    }
    return false;
}

QByteArrayView ControlSequenceFilter::filter(QByteArrayView bytes)
{
    // Plain text in between sequences, the common case, passes without a copy. No early exit, so that the
    // compiler can test many bytes at once.
    bool control = false;
    for (const char c : bytes)
        control |= !isText(uchar(c));
    if (m_state == State::Text && !control)
        return bytes;
    m_buffer.clear();
    m_buffer.reserve(bytes.size());
    for (const char c : bytes) {
        if (step(uchar(c)))
            m_buffer.append(c);
    }
    return m_buffer;
}

ControlSequenceFilter::Tail ControlSequenceFilter::tail(QByteArrayView bytes, qsizetype from) const
{
    ControlSequenceFilter reader;
    reader.m_state = m_state;
    qsizetype at = 0;
    // Whatever the state, an ESC moves it to the same place (inside a string it may end the string, which the
    // byte after it decides as it would after any ESC); so reading may start at the last ESC before `from`.
    if (const qsizetype escape = lastEscape(bytes.first(from)); escape >= 0) {
        reader.m_state = State::Text;
        at = escape;
    } else if (m_state == State::Text) {
        // Without an ESC, text stays text.
        at = from;
    }
    for (; at < from; ++at)
        reader.step(uchar(bytes[at]));
    Tail tail;
    tail.text.reserve(bytes.size() - from);
    for (; at < bytes.size(); ++at) {
        if (reader.step(uchar(bytes[at])))
            tail.text.append(bytes[at]);
    }
    tail.end = reader.m_state;
    return tail;
}

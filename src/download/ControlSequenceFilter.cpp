#include "download/ControlSequenceFilter.h"

#include <algorithm>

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
    // Plain text in between sequences, the common case, passes without a copy.
    if (m_state == State::Text && std::all_of(bytes.begin(), bytes.end(), [](char c) { return isText(uchar(c)); }))
        return bytes;
    m_buffer.clear();
    m_buffer.reserve(bytes.size());
    for (const char c : bytes) {
        if (step(uchar(c)))
            m_buffer.append(c);
    }
    return m_buffer;
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Takes terminal control out of a byte stream read in chunks: escape sequences (CSI such as colours and
// "erase line", OSC such as a window title, DCS and the other strings, two-byte escapes) and the C0 controls
// other than tab and the line breaks (LF, VT, FF, CR). A sequence cut by a chunk's end is taken out of both
// chunks. UTF-8 text passes unchanged: every byte of a multi-byte character is 0x80 or above.
class ControlSequenceFilter {
public:
    // Where the filter stands in the stream.
    enum class State {
        Text,
        Escape,       // after ESC
        Intermediate, // ESC and bytes 0x20-0x2F, awaiting the final byte
        Csi,          // ESC [ and parameter or intermediate bytes, awaiting the final byte
        String,       // OSC, DCS, SOS, PM, APC: up to BEL or ESC backslash
        StringEscape, // an ESC inside a string
    };

    // What filter() would leave of bytes from `from` on, and where it would then stand.
    struct Tail {
        QByteArray text;
        State end;
    };

    // The chunk without its control; a view of bytes itself when nothing is taken out, else of a buffer of the
    // filter's own that lives until the next call.
    QByteArrayView filter(QByteArrayView bytes);
    // The same for the end of a chunk only, at a cost that grows with the end and not with the chunk (the whole
    // chunk is read only while a string such as a title is open at its start and holds no ESC). The filter stays
    // where it is until take().
    Tail tail(QByteArrayView bytes, qsizetype from) const;
    void take(const Tail &tail) { m_state = tail.end; }

private:
    // Whether byte is text in state Text (and so in the text that leaves the filter).
    static bool isText(uchar byte);
    // Moves the state on by one byte; true when the byte is text to keep.
    bool step(uchar byte);

    State m_state = State::Text;
    QByteArray m_buffer;
};

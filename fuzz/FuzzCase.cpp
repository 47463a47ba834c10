/*
 * Turns any byte string into one repeatable fuzz case: the same input gives the same text, row,
 * edit bits and draft. fromInput() splits the input, decodes the text part, then passes one
 * ByteReader through the random helpers. They share its position, so each value depends on how
 * many bytes the earlier ones used. Reordering, adding or removing a read changes what existing
 * inputs mean.
 */
#include "FuzzCase.h"

#include <QStringDecoder>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Reads the draft bytes front to back; past their end it reads zeros, so every input makes a draft.
class ByteReader {
public:
    explicit ByteReader(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    quint8 next() { return m_pos < m_bytes.size() ? quint8(m_bytes[m_pos++]) : 0; }
    QByteArray take(qsizetype n)
    {
        // mid() returns fewer than n bytes near the end, so advancing by the piece's real size
        // keeps m_pos within the buffer.
        const QByteArray piece = m_bytes.mid(m_pos, n);
        m_pos += piece.size();
        return piece;
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// Pieces that stress the writer's encodings and the reader's line rules.
const std::array<const char *, 40> textPieces{{
    "'",
    "\"",
    "\\",
    "#",
    "=",
    ",",
    "[",
    "]",
    "{",
    "}",
    "'''",
    "\"\"\"",
    "\n",
    "\r",
    "\r\n",
    "\t",
    " ",
    "\x01",
    "\x7f",
    "\xcc\x81" /* combining acute */,
    "\xe2\x80\x8d" /* zero width joiner */,
    "\xc2\x85" /* next line */,
    "\xe2\x80\xa8" /* line separator */,
    "\xef\xbb\xbf" /* byte-order mark */,
    "\xc3\xa9",
    "\xe6\x97\xa5\xe6\x9c\xac",
    "\xf0\x9f\x98\x80",
    "shift+super",
    "esc",
    "ctrl+\\",
    "a",
    "",
    "x = 1",
    "[hotkeys]",
    "\\u0041",
    "\\n",
    "true",
    "it's",
    "a, b",
    " , ",
}};

QString randomText(ByteReader &reader)
{
    QByteArray utf8;
    const int pieces = reader.next() % 5;
    for (int i = 0; i < pieces; ++i) {
        const quint8 pick = reader.next();
        // Picks below 200 cover the 40 pieces evenly, five values each: 83 % 40 = 3 gives "#".
        // Higher picks copy up to 7 raw bytes, which may be invalid UTF-8.
        if (pick < 200)
            utf8 += textPieces[pick % textPieces.size()];
        else
            utf8 += reader.take(reader.next() % 8);
    }
    return FuzzCase::decoded(utf8);
}

double randomNumber(ByteReader &reader)
{
    static const std::array<double, 14> numbers{
        {0.5, 0.3, 0.333, 0.005, 0.125, 2.675, -0.0, 1e300, -1e-320, 1e22, std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 0.0}};
    const quint8 pick = reader.next();
    // The lower half of the byte range picks a listed edge value. The upper half takes eight more
    // bytes as a raw bit pattern, so NaNs and denormals can occur there too.
    if (pick < 128)
        return numbers[pick % numbers.size()];
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | reader.next();
    double value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QByteArray generatedBytes(const QByteArray &seed)
{
    quint64 state = 1469598103934665603ull;
    // The cast to quint8 keeps bytes above 127 from being sign-extended where char is signed,
    // which would change the result between platforms.
    for (char c : seed)
        state = (state ^ quint8(c)) * 1099511628211ull;
    QByteArray out;
    for (int i = 0; i < 96; ++i) {
        state += 0x9e3779b97f4a7c15ull;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        out += char(z ^ (z >> 31));
    }
    return out;
}

} // namespace

QString FuzzCase::decoded(QByteArrayView utf8)
{
    // Stateless turns a sequence cut off at the end into a replacement character instead of
    // holding it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder(utf8);
}

QByteArray FuzzCase::marker()
{
    // The explicit length is needed because the first byte is NUL; a plain C string would end
    // there and give an empty marker.
    return QByteArray("\0DR\0", 4);
}

FuzzCase FuzzCase::fromInput(const QByteArray &input)
{
    FuzzCase c;
    const qsizetype cut = input.lastIndexOf(marker());
    QByteArray draftBytes;
    // With the marker at offset 10, the text is bytes 0 to 9 and the draft starts at 14. A marker
    // at the very end leaves no draft bytes, so row and edits are 0 and each field keeps its
    // default.
    if (cut >= 0) {
        c.bytes = input.left(cut);
        draftBytes = input.mid(cut + marker().size());
    } else {
        c.bytes = input;
        draftBytes = generatedBytes(input);
    }
    c.text = decoded(c.bytes);

    ByteReader reader(draftBytes);
    c.row = reader.next() % int(configKeys.size());
    c.edits = quint32(reader.next()) | quint32(reader.next()) << 8 | quint32(reader.next()) << 16;
    for (const ConfigKey &key : configKeys) {
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(c.draft.*field)>;
                // An exhausted reader returns 0, which lands here, so fields beyond the end of the
                // draft bytes stay at their defaults.
                const bool keepDefault = reader.next() % 8 == 0;
                if (keepDefault)
                    return;
                // Any field type other than QString and bool falls through to the number branch,
                // so a new type in the key table needs its own case.
                if constexpr (std::is_same_v<T, QString>)
                    c.draft.*field = randomText(reader);
                else if constexpr (std::is_same_v<T, bool>)
                    c.draft.*field = reader.next() & 1;
                else
                    c.draft.*field = randomNumber(reader);
            },
            key.field);
    }
    return c;
}

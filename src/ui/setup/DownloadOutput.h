#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <optional>

// The tool's combined output, read chunk by chunk: one UTF-8 stream and the head of it that a failure shows.
class DownloadOutput {
public:
    // User-perceived characters a failure shows.
    static constexpr qsizetype shownCharacters = 180;
    // Ceiling for the held text when its characters are unusually long (endless combining marks),
    // so that no output of any length costs more than this.
    static constexpr qsizetype maxHeldUnits = 16384;

    // Takes the next chunk; returns the line to show: the last line with visible text, untrimmed at
    // its start unless the chunk itself starts there. None for a chunk without visible text.
    std::optional<QString> feed(QByteArrayView bytes);
    // The stream ended: a character cut off by the end counts as one replacement character.
    void close();

    // The first shownCharacters characters of everything fed, never cut inside one.
    const QString &head() const { return m_head; }

private:
    static std::optional<QString> lastVisibleLine(QStringView text);
    void keep(QStringView text);

    // Holds back the bytes of a character that a chunk cuts off; at the end of the stream they still count.
    class StreamDecoder : public QStringDecoder {
    public:
        StreamDecoder() : QStringDecoder(QStringDecoder::Utf8) { }
        bool holdsPartialCharacter() const { return state.remainingChars > 0; }
    };

    StreamDecoder m_decoder;
    QString m_head;
    bool m_headComplete = false;
};

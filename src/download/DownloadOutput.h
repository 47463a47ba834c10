#pragma once

#include "download/ControlSequenceFilter.h"
#include "download/TerminalScreen.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The tool's combined output, read chunk by chunk: one UTF-8 stream and the head of it that a failure shows,
// both as text without the terminal control that colours or redraws it.
class DownloadOutput {
public:
    // User-perceived characters a failure shows.
    static constexpr qsizetype shownCharacters = 180;
    // Ceiling for the held text when its characters are unusually long (endless combining marks),
    // so that no output of any length costs more than this.
    static constexpr qsizetype maxHeldUnits = 16384;

    // Takes the next chunk; returns the line to show: the last line with visible text, untrimmed at
    // its start unless the chunk itself starts there. None for a chunk without visible text.
    std::optional<QString> feed(QByteArrayView chunk);
    // The stream ended: a character cut off by the end counts as one replacement character.
    void close();

    // The first shownCharacters characters of everything fed, never cut inside one.
    const QString &head() const { return m_head; }
    // What a failure shows: the first shownCharacters characters of the lines as a terminal shows them at the
    // end, and, where that cuts the last line off, the last line up to as many characters.
    QString failureText() const;

private:
    static std::optional<QString> lastVisibleLine(QStringView text);
    std::optional<QString> lastVisibleLineOfTail(QByteArrayView chunk);
    void keep(QStringView text);

    // The bytes of a character that the last chunk cut off. Qt's stateful decoder is not used: after a
    // character that never completes, it swallows the byte that follows (a line break, say).
    QByteArray m_pending;
    ControlSequenceFilter m_control;
    TerminalScreen m_screen;
    QString m_head;
    bool m_headComplete = false;
};

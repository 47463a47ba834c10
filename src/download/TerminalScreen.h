#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>

// The tool's output as a terminal would show it once it has ended: a carriage return starts its line again,
// backspace and the cursor moves of CSI step back over what was written, erase-line and erase-display clear,
// so that each line holds its last state. Other control and escape sequences are left out. Columns are code
// points; a line feed also returns to the first column, as a terminal's output processing does.
class TerminalScreen {
public:
    // Lines a cursor can still reach; a line that scrolls further up is final.
    static constexpr qsizetype reachableLines = 64;
    // Longer lines are cut there, as they would run off a terminal's width anyway.
    static constexpr qsizetype maxLineBytes = 4096;
    // Final lines are kept up to this many UTF-16 units: only the beginning of the output is ever shown.
    static constexpr qsizetype maxFinalUnits = 16384;

    void write(QByteArrayView bytes);
    // The lines as shown, without blanks at their ends and without blank lines before the first text and after
    // the last; a character cut off by the end counts as one replacement character.
    QStringList lines() const;

private:
    enum class State { Text, Escape, Csi, String, StringEscape, Intermediate };

    void writeRedraws(QByteArrayView bytes);
    void writeText(QByteArrayView run);
    void lineFeed();
    void csi(char final);
    qsizetype offsetOf(const QByteArray &line, qsizetype column) const;
    QByteArray &line() { return m_lines[size_t(m_row)]; }

    State m_state = State::Text;
    QByteArray m_params;
    std::deque<QByteArray> m_lines{QByteArray()};
    qsizetype m_row = 0;
    qsizetype m_column = 0;
    // The byte in the cursor's line where m_column begins, or -1 when it has to be looked for.
    qsizetype m_offset = 0;
    QStringList m_final;
    qsizetype m_finalUnits = 0;
};

#pragma once

#include <QLabel>

namespace kit {

// Plain text that wraps between words, so it asks for the width of its longest word. Text that may hold words
// longer than any width (paths, error texts, tool output) wraps anywhere inside a word too long for the line
// instead, and asks for a few characters. With a line limit, the text is cut at the end of the last allowed line
// with an ellipsis.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    bool wrapsAnywhere() const { return m_anywhere; }
    void setWrapAnywhere(bool anywhere);
    // 0 means no limit.
    int maxLines() const { return m_maxLines; }
    void setMaxLines(int lines);
    // True when the text does not fit the line limit at the current width.
    bool isTruncated() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Lines {
        QList<QPair<int, int>> ranges; // start and length of each shown line
        bool truncated = false;
    };
    Lines lines(int width) const;

    struct CachedLines {
        int width;
        int maxLines;
        QString text;
        QFont font;
        Lines lines;
    };
    static constexpr qsizetype cacheSize = 4;
    mutable QList<CachedLines> m_cache;

    struct LongestWord {
        QString text;
        QFont font;
        int width = 0;
    };
    mutable LongestWord m_longestWord;

    int m_maxLines = 0;
    bool m_anywhere = false;
};

} // namespace kit

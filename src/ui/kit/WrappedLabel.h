#pragma once

#include <QLabel>

namespace kit {

// Plain text that wraps at word boundaries, and anywhere inside a word too long for the width (paths, long
// error texts), so it never asks for more width than a few characters. With a line limit, the text is cut at
// the end of the last allowed line with an ellipsis.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString &text = QString(), QWidget *parent = nullptr);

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

    int m_maxLines = 0;
};

} // namespace kit

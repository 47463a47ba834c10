#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace kit {

// A symbol drawn in the widget's text colour (WindowText), sized to its font like a glyph of that font.
// Screen readers find a graphic named by what the symbol means (or by its accessible name, where set).
class SymbolIcon : public QWidget {
    Q_OBJECT
public:
    explicit SymbolIcon(const QString &symbolName, QWidget *parent = nullptr);

    QString symbolName() const { return m_symbolName; }
    void setSymbolName(const QString &symbolName);
    // The side of the drawn symbol in device-independent pixels, derived from the font.
    int side() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws the symbol of every shown icon in the window into the pixmap cache, as its next paint would, so that
    // this paint only copies it: for the time the window manager takes to show a new window.
    static void prepareShown(const QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPixmap pixmap() const;

    QString m_symbolName;
};

// A symbol followed by a text, both in the label's text colour and font (set them on the SymbolLabel; its
// two parts inherit both). The text does not wrap. Screen readers find one label, the text; a live label is
// a notification, whose news kit::announce() tells them.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbolName, const QString &text, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    SymbolIcon *symbol() const { return m_symbol; }
    QLabel *label() const { return m_label; }
    // Gap between symbol and text; the default is the kit's default spacing.
    void setSpacing(int spacing);
    bool isLive() const { return m_live; }
    void setLive(bool live) { m_live = live; }

private:
    SymbolIcon *m_symbol;
    QLabel *m_label;
    bool m_live = false;
};

} // namespace kit

#pragma once

#include "ui/kit/Style.h"

#include <QPainterPath>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace kit {

// A colour of the semantic palette at an opacity; resolved at each paint, so it follows palette changes.
struct Tone {
    SemanticColor color;
    qreal opacity = 1.0;
};

// The outline of a rounded rectangle with continuous corners: each corner eases from the straight edge into
// its curve instead of meeting a circular arc abruptly. radius is clamped to what the rectangle can hold.
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius);

// A framed block: a continuous rounded rectangle, optionally filled and outlined, around a vertical stack of
// children inset by the padding. Children go into contentLayout(); the card sets no width of its own.
// The card's surface becomes its children's window colour, so the style draws their edges against the card
// rather than the window; on dark palettes, fields and buttons inside are lifted a little off the surface.
class Card : public QWidget {
    Q_OBJECT
public:
    struct Look {
        qreal radius = 20;
        std::optional<Tone> fill = Tone{SemanticColor::ControlBackground};
        std::optional<Tone> outline = Tone{SemanticColor::Separator};
        qreal outlineWidth = 1;
        int padding = 20;
        int spacing = defaultSpacing; // between the children of contentLayout()
    };

    explicit Card(const Look &look, QWidget *parent = nullptr);
    explicit Card(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_layout; }
    const Look &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void adaptPalette();

    Look m_look;
    bool m_adapting = false;
    QVBoxLayout *m_layout;
};

} // namespace kit

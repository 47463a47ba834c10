#pragma once

#include <QProxyStyle>

namespace kit {

// The desktop's style, with a keyboard focus ring that can be seen: two pixels in the focus ring colour, at
// 3:1 at least against what the ring is drawn on. Styles that draw their own rings (Fusion's outline of a
// focused button, for one) keep them; the ring comes on top.
class FocusRingStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of base; nullptr means the desktop's default style.
    explicit FocusRingStyle(QStyle *base = nullptr);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    // Check-box and radio indicators grow with the widget's font, never smaller than the style's own.
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};

} // namespace kit

#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QSlider>

#include <optional>

// Controls that take the mouse wheel only while they have the keyboard focus, so that scrolling a page
// past them never changes a value; an unfocused control hands the wheel on to the scroll area behind it.
namespace kit {

// A pop-up menu of options.
class Picker : public QComboBox {
    Q_OBJECT
public:
    explicit Picker(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A horizontal slider without tick marks. Its integer scale stands for a range of a setting's own values
// (setScale), which is what screen readers read out.
class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget *parent = nullptr);

    void setScale(double minimum, double maximum);
    double scaleMinimum() const { return m_scaleMinimum; }
    double scaleMaximum() const { return m_scaleMaximum; }
    // The knob's place in the setting's units, and the move to the place of value (clamped to the scale).
    double scaledValue() const;
    void setScaledValue(double value);
    // Arrow keys move by step in the setting's units, Page Up and Down by ten steps, each to a multiple of
    // step, so that every press changes the value a screen reader speaks by one step. None: the slider's own.
    void setKeyStep(double step) { m_keyStep = step; }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void sliderChange(SliderChange change) override;

private:
    double m_scaleMinimum = 0;
    double m_scaleMaximum = 1;
    double m_keyStep = 0;
    // The value a key moved to, exact, while the knob stands at its place.
    std::optional<double> m_keyValue;
    bool m_keyMoving = false;
};

// The one prominent action of a view: a push button filled with the accent colour, its text in the
// highlighted-text colour; darker while pressed, paler when disabled.
class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kit

#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QSlider>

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

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    double m_scaleMinimum = 0;
    double m_scaleMaximum = 1;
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

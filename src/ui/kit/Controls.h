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

// A horizontal slider without tick marks.
class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// The one prominent action of a view: a push button filled with the accent colour, its text in the
// highlighted-text colour; darker while pressed, paler when disabled.
class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kit

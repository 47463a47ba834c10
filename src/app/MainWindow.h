#pragma once

#include <QMargins>
#include <QWidget>

#include <memory>
#include <optional>

// The program's one window, the same in both modes: its content fills it and closing it ends the program.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of content.
    explicit MainWindow(QWidget *content, QWidget *parent = nullptr);

    // Opens the window on the screen the user is on: at its content's size where that screen allows, the frame
    // the window manager draws around it included, centred, in front and with the keyboard.
    void present();

    // The size of the content at the usual text size; a content that asks for more (larger text) gets more.
    static constexpr QSize contentSize{1040, 760};

    // Where a frame of size goes to be centred in available; a frame larger than that area is
    // kept inside it from the top left, so that its title bar stays reachable.
    static QPoint centredPosition(QSize size, const QRect &available);
    // The window's content rectangle: its size as the content asks, within what available leaves once frame is
    // drawn around it, and centred there with its frame.
    static QRect placement(QSize wanted, const QRect &available, const QMargins &frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeOn(const QRect &screenArea, const QMargins &frame);
    // Places the window again, once, if its frame turned out other than assumed or it is not inside the area.
    void correctPlacement(const QMargins &frame);
    QRect usableArea(const QRect &screenArea) const;
    // The frame the platform tells of, or on Wayland room for the one the compositor may draw.
    QMargins platformFrame() const;
    void setIcon();

    QWidget *m_content;
    QSize m_contentMinimum;
    QRect m_available;
    // The frame the window was placed with; none until it has been placed.
    std::optional<QMargins> m_placedFrame;
    bool m_corrected = false;
    std::unique_ptr<QObject> m_frameWatch;
};

#pragma once

#include <QWidget>

// The program's one window, the same in both modes: its content fills it and closing it ends the program.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of content.
    explicit MainWindow(QWidget *content, QWidget *parent = nullptr);

    // Opens the window on the screen the user is on: sized to fit that screen, centred, in front and with
    // the keyboard.
    void present();

    static constexpr QSize contentSize{1040, 760};

    // Where a window of size goes to be centred in available; a window larger than that area is
    // kept inside it from the top left, so that its title bar stays reachable.
    static QPoint centredPosition(QSize size, const QRect &available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitTo(const QRect &available);
    void setIcon();

    QWidget *m_content;
    QSize m_contentMinimum;
};

#pragma once

#include <QString>
#include <QWidget>

namespace kit {

// News for screen readers that no text on screen says as it is: a notification that is never drawn and takes no
// room. It stays out of the tree until its first news, so that opening a window says nothing of it.
class Announcer : public QWidget {
    Q_OBJECT
public:
    explicit Announcer(QWidget *parent);

    QString text() const { return m_text; }
    void announce(const QString &text);

Q_SIGNALS:
    void announced(const QString &text);

private:
    QString m_text;
};

} // namespace kit

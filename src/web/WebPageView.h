#pragma once

#include <QTimer>
#include <QWebEngineView>

// One web page and nothing else: no error page of the engine's own, so a page that cannot be
// loaded leaves the view empty.
class WebPageView : public QWebEngineView {
    Q_OBJECT
public:
    WebPageView(const QUrl &url, int idleTimeoutMs, QWidget *parent = nullptr);

private:
    QTimer m_idleTimer;
};

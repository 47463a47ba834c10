#include "web/WebPageView.h"

#include "web/WebPageFactory.h"

#include <QWebEngineSettings>

#include <type_traits>

WebPageView::WebPageView(const QUrl &url, int idleTimeoutMs, QWidget *parent)
    : QWebEngineView(parent)
{
    // The default profile is off the record: its HTTP cache lives in memory and follows the protocol's own
    // caching rules, which is all a request's cache policy asks for here.
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

    // The engine has no per-request timeout; a load that stays idle that long is given up, as a
    // request's timeout interval would.
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &QWebEngineView::stop);
    connect(this, &QWebEngineView::loadStarted, &m_idleTimer, qOverload<>(&QTimer::start));
    connect(this, &QWebEngineView::loadProgress, &m_idleTimer, qOverload<>(&QTimer::start));
    connect(this, &QWebEngineView::loadFinished, &m_idleTimer, &QTimer::stop);

    resize(1040, 760);
    load(url);
    m_idleTimer.start();
}

extern "C" Q_DECL_EXPORT QWidget *murmexCreateWebPageView(const QUrl &url, int idleTimeoutMs)
{
    return new WebPageView(url, idleTimeoutMs);
}
static_assert(std::is_same_v<decltype(&murmexCreateWebPageView), WebPageFactory>);

/*
 * Loads pages from small loopback servers into views made by a factory that is looked up in a
 * separately built module. Qt Test runs initTestCase first, and it fills m_factory, which create()
 * then calls for each test. The tests attach a spy to loadFinished, spin the event loop until the
 * result arrives and then read the page's text back. The servers are declared before the views
 * they feed, so they outlive them.
 */
#include "web/WebPageFactory.h"

#include <QApplication>
#include <QLibrary>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <unistd.h>

namespace {

// Answers every request with one small page, or, when silent, accepts and never answers.
class PageServer : public QTcpServer {
public:
    explicit PageServer(bool silent)
    {
        // One newConnection signal may stand for several waiting connections, so the loop takes
        // them until nextPendingConnection() returns null.
        connect(this, &QTcpServer::newConnection, this, [this, silent] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                socket->setParent(this);
                // A silent server keeps the connection open without a reply, so the load stays
                // pending instead of failing.
                if (silent)
                    continue;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body = "<html><head><title>Served</title></head><body>served page</body></html>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the queued bytes are written, so the reply is not cut
                    // short.
                    socket->disconnectFromHost();
                });
            }
        });
        // With no port given, the system picks a free one; serverPort(), and so url(), has meaning
        // only after this call.
        listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/page.html").arg(serverPort())); }
};

// Binds a port just to learn a number that is free, then closes it again, so that connecting to it
// is refused at once instead of timing out.
QUrl refusedUrl()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    server.close();
    return url;
}

// toPlainText() answers through a callback, so this runs the event loop until the answer is there.
// A timeout gives a marker text rather than an empty string; otherwise a page that never answered
// would pass the tests that expect an empty one.
QString pageText(QWebEngineView *view)
{
    QString text = QStringLiteral("<pending>");
    bool done = false;
    view->page()->toPlainText([&](const QString &result) {
        text = result;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 120'000))
        return QStringLiteral("<no answer>");
    return text.trimmed();
}

} // namespace

class TestWebPageView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void loadsTheAddressAtOnce();
    void unreachablePageLeavesTheViewEmpty();
    void idleLoadIsGivenUp();

private:
    std::unique_ptr<QWebEngineView> create(const QUrl &url, int idleTimeoutMs);
    WebPageFactory m_factory = nullptr;
};

void TestWebPageView::initTestCase()
{
    // The QLibrary object ends with this function, but its destructor does not unload the module,
    // so the resolved pointer stays usable.
    QLibrary module(QStringLiteral(MURMEX_WEB_MODULE_FILE));
    m_factory = reinterpret_cast<WebPageFactory>(module.resolve(webPageFactorySymbol));
    QVERIFY2(m_factory, qPrintable(module.errorString()));
}

// The caller owns the view. The cast gives null when the factory's result is not a QWebEngineView.
std::unique_ptr<QWebEngineView> TestWebPageView::create(const QUrl &url, int idleTimeoutMs)
{
    return std::unique_ptr<QWebEngineView>(qobject_cast<QWebEngineView *>(m_factory(url, idleTimeoutMs)));
}

void TestWebPageView::loadsTheAddressAtOnce()
{
    PageServer server(false);
    auto view = create(server.url(), 60'000);
    QVERIFY(view);
    QCOMPARE(view->parent(), nullptr);
    QCOMPARE(view->size(), QSize(1040, 760));
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    // Never shown: loading does not wait for a window.
    QVERIFY(finished.wait(120'000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(view->title(), QStringLiteral("Served"));
    QCOMPARE(pageText(view.get()), QStringLiteral("served page"));
    // HTTP's own caching rules, in memory only: the program keeps nothing between runs.
    QVERIFY(view->page()->profile()->isOffTheRecord());
    QCOMPARE(view->page()->profile()->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
}

void TestWebPageView::unreachablePageLeavesTheViewEmpty()
{
    const QUrl url = refusedUrl();

    // The engine's own error page, for comparison: the check below would see it.
    QWebEngineView plain;
    QSignalSpy plainFinished(&plain, &QWebEngineView::loadFinished);
    plain.load(url);
    QVERIFY(plainFinished.wait(120'000));
    QVERIFY(!pageText(&plain).isEmpty());

    auto view = create(url, 60'000);
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(120'000));
    QCOMPARE(finished.first().first().toBool(), false);
    // A null QString equals an empty one here, while the "<no answer>" marker would fail.
    QCOMPARE(pageText(view.get()), QString());
}

void TestWebPageView::idleLoadIsGivenUp()
{
    PageServer server(true);
    // Idle far longer than any machine takes to give the other one up.
    auto patient = create(server.url(), 3'600'000);
    auto impatient = create(server.url(), 300);
    // Both spies are attached before the event loop is waited on, so neither result can be missed.
    QSignalSpy patientFinished(patient.get(), &QWebEngineView::loadFinished);
    QSignalSpy impatientFinished(impatient.get(), &QWebEngineView::loadFinished);
    QVERIFY(impatientFinished.wait(120'000));
    QCOMPARE(impatientFinished.first().first().toBool(), false);
    // Both views face the same silent server and differ only in their limit, so a load that ended
    // in one and still runs in the other was ended by the 300 ms limit.
    QCOMPARE(patientFinished.count(), 0);
    QCOMPARE(pageText(impatient.get()), QString());
}

int main(int argc, char **argv)
{
    // The engine refuses to run as root with its sandbox on.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Must be set before the application object is constructed, as must the environment variable
    // before the engine starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    TestWebPageView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webpageview.moc"

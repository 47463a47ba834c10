#include "app/FrameExtents.h"

#include <QAbstractNativeEventFilter>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <xcb/xcb.h>

namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter; a
// null reply is simply not freed.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The names this file asks about, interned together: one round trip for all, and none after the first.
struct Atoms {
    xcb_atom_t request = XCB_ATOM_NONE;
    xcb_atom_t frame = XCB_ATOM_NONE;
    xcb_atom_t supported = XCB_ATOM_NONE;
};

// Lives as long as the application (and so its connection); a later one asks its own server again.
class InternedAtoms : public QObject {
public:
    InternedAtoms(xcb_connection_t *connection, const Atoms &atoms)
        : QObject(qGuiApp)
        , connection(connection)
        , atoms(atoms)
    {
    }
    xcb_connection_t *const connection;
    const Atoms atoms;
};

Atoms atoms(xcb_connection_t *connection)
{
    static QPointer<InternedAtoms> interned;
    if (interned && interned->connection == connection)
        return interned->atoms;
    const auto ask = [connection](const char *name) {
        return xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    };
    const auto answer = [connection](xcb_intern_atom_cookie_t cookie) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_intern_atom_cookie_t request = ask("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_intern_atom_cookie_t frame = ask("_NET_FRAME_EXTENTS");
    const xcb_intern_atom_cookie_t supported = ask("_NET_SUPPORTED");
    const Atoms answered{answer(request), answer(frame), answer(supported)};
    delete interned;
    // An answer lost to a broken connection is asked again next time.
    if (answered.request && answered.frame && answered.supported)
        interned = new InternedAtoms(connection, answered);
    return answered;
}

xcb_get_property_cookie_t askExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    return xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 4);
}

// The window manager lists what it supports on the root window.
bool supported(xcb_connection_t *connection, xcb_get_property_cookie_t cookie, xcb_atom_t wanted)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

// left, right, top, bottom, in device pixels.
std::optional<QMargins> extents(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32
        || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
}

// Whether a native event is the X server's word that property of window changed.
bool isPropertyChange(const QByteArray &type, void *message, xcb_window_t window, xcb_atom_t property)
{
    if (type != "xcb_generic_event_t")
        return false;
    if ((static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
    return notify->window == window && notify->atom == property;
}

// Ends the wait when the window manager sets the window's frame extents.
class PropertyWatch : public QAbstractNativeEventFilter {
public:
    PropertyWatch(xcb_window_t window, xcb_atom_t property, QEventLoop &loop)
        : m_window(window)
        , m_property(property)
        , m_loop(loop)
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (isPropertyChange(type, message, m_window, m_property))
            m_loop.quit();
        return false;
    }

private:
    xcb_window_t m_window;
    xcb_atom_t m_property;
    QEventLoop &m_loop;
};

// Device pixels to the window's own, rounded outwards so that the whole frame is counted.
QMargins toWindowPixels(const QMargins &device, const QWindow *window)
{
    const qreal ratio = window->devicePixelRatio();
    const auto scaled = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return {scaled(device.left()), scaled(device.top()), scaled(device.right()), scaled(device.bottom())};
}

class ChangeWatch : public QObject, public QAbstractNativeEventFilter {
public:
    ChangeWatch(xcb_window_t window, xcb_atom_t property, std::function<void()> changed)
        : m_window(window)
        , m_property(property)
        , m_changed(std::move(changed))
    {
        qGuiApp->installNativeEventFilter(this);
    }
    ~ChangeWatch() override { qGuiApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        // Queued: Qt handles the event after this filter, and the callback may move the window.
        if (isPropertyChange(type, message, m_window, m_property))
            QMetaObject::invokeMethod(this, m_changed, Qt::QueuedConnection);
        return false;
    }

private:
    xcb_window_t m_window;
    xcb_atom_t m_property;
    std::function<void()> m_changed;
};

// The X connection, where the window is an X11 one: the offscreen platform answers for X11 without one.
xcb_connection_t *x11Connection(const QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window || !window->handle() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return x11->connection();
}

} // namespace

namespace FrameExtents {

std::optional<QMargins> current(QWindow *window)
{
    xcb_connection_t *connection = x11Connection(window);
    if (!connection)
        return std::nullopt;
    const xcb_atom_t frame = atoms(connection).frame;
    if (frame == XCB_ATOM_NONE)
        return std::nullopt;
    const std::optional<QMargins> known = extents(connection,
                                                  askExtents(connection, xcb_window_t(window->winId()), frame));
    if (!known)
        return std::nullopt;
    return toWindowPixels(*known, window);
}

std::unique_ptr<QObject> watch(QWindow *window, std::function<void()> changed)
{
    xcb_connection_t *connection = x11Connection(window);
    if (!connection)
        return nullptr;
    const xcb_atom_t frame = atoms(connection).frame;
    if (frame == XCB_ATOM_NONE)
        return nullptr;
    return std::make_unique<ChangeWatch>(xcb_window_t(window->winId()), frame, std::move(changed));
}

std::optional<QMargins> beforeMap(QWindow *window, std::chrono::milliseconds timeout)
{
    xcb_connection_t *connection = x11Connection(window);
    if (!connection)
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    // Each question is sent before the answers are awaited, so that the window manager's answer is the only
    // wait of its own.
    const xcb_get_geometry_cookie_t asked = xcb_get_geometry(connection, id);
    const Atoms names = atoms(connection);
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, asked, nullptr), &std::free);
    if (!geometry || names.request == XCB_ATOM_NONE || names.frame == XCB_ATOM_NONE || names.supported == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_window_t root = geometry->root;
    const xcb_atom_t request = names.request;
    const xcb_atom_t frame = names.frame;
    const xcb_get_property_cookie_t list = xcb_get_property(connection, 0, root, names.supported, XCB_ATOM_ATOM, 0, 4096);
    const xcb_get_property_cookie_t already = askExtents(connection, id, frame);
    if (!supported(connection, list, request)) {
        xcb_discard_reply(connection, already.sequence);
        return std::nullopt;
    }

    std::optional<QMargins> known = extents(connection, already);
    if (!known) {
        QEventLoop loop;
        PropertyWatch watch(id, frame, loop);
        qGuiApp->installNativeEventFilter(&watch);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = request;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
        // Only the window manager's answer or the time limit end the wait; no input reaches a window not yet shown.
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        qGuiApp->removeNativeEventFilter(&watch);
        known = extents(connection, askExtents(connection, id, frame));
    }
    if (!known)
        return std::nullopt;
    return toWindowPixels(*known, window);
}

} // namespace FrameExtents

#include "app/FrameExtents.h"

#include <QAbstractNativeEventFilter>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <xcb/xcb.h>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window manager lists what it supports on the root window.
bool supported(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t wanted)
{
    const xcb_atom_t list = atom(connection, "_NET_SUPPORTED");
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, list, XCB_ATOM_ATOM, 0, 4096), nullptr),
        &std::free);
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

// left, right, top, bottom, in device pixels.
std::optional<QMargins> extents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32
        || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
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
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
            if (notify->window == m_window && notify->atom == m_property)
                m_loop.quit();
        }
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
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
            // Queued: Qt handles the event after this filter, and the callback may move the window.
            if (notify->window == m_window && notify->atom == m_property)
                QMetaObject::invokeMethod(this, m_changed, Qt::QueuedConnection);
        }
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
    const xcb_atom_t frame = atom(connection, "_NET_FRAME_EXTENTS");
    if (frame == XCB_ATOM_NONE)
        return std::nullopt;
    const std::optional<QMargins> known = extents(connection, xcb_window_t(window->winId()), frame);
    if (!known)
        return std::nullopt;
    return toWindowPixels(*known, window);
}

std::unique_ptr<QObject> watch(QWindow *window, std::function<void()> changed)
{
    xcb_connection_t *connection = x11Connection(window);
    if (!connection)
        return nullptr;
    const xcb_atom_t frame = atom(connection, "_NET_FRAME_EXTENTS");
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
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = geometry->root;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t frame = atom(connection, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || frame == XCB_ATOM_NONE || !supported(connection, root, request))
        return std::nullopt;

    std::optional<QMargins> known = extents(connection, id, frame);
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
        known = extents(connection, id, frame);
    }
    if (!known)
        return std::nullopt;
    return toWindowPixels(*known, window);
}

} // namespace FrameExtents

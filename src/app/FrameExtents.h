#pragma once

#include <QMargins>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWindow;

// What the window manager draws around a top-level window (title bar, borders), known before the window is on
// screen. Only an X11 window manager that answers _NET_REQUEST_FRAME_EXTENTS tells it that early; elsewhere the
// frame is known once the window is mapped (QWindow::frameMargins()).
namespace FrameExtents {

// Asks the window manager for the frame of window, created but not yet mapped, and waits up to timeout for the
// answer. The margins are in device-independent pixels; none where the window manager cannot tell in advance.
std::optional<QMargins> beforeMap(QWindow *window, std::chrono::milliseconds timeout);

// The frame the window manager has last said it draws around window, in device-independent pixels; none where it
// has said nothing (yet), or off X11.
std::optional<QMargins> current(QWindow *window);

// Calls changed each time the window manager sets window's frame extents, for as long as the returned object
// lives; nothing off X11. Qt's own frameMargins() may still hold what it worked out before the window manager
// had framed the window.
std::unique_ptr<QObject> watch(QWindow *window, std::function<void()> changed);

} // namespace FrameExtents

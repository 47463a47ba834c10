#pragma once

#include <QMargins>

#include <chrono>
#include <optional>

class QWindow;

// What the window manager draws around a top-level window (title bar, borders), known before the window is on
// screen. Only an X11 window manager that answers _NET_REQUEST_FRAME_EXTENTS tells it that early; elsewhere the
// frame is known once the window is mapped (QWindow::frameMargins()).
namespace FrameExtents {

// Asks the window manager for the frame of window, created but not yet mapped, and waits up to timeout for the
// answer. The margins are in device-independent pixels; none where the window manager cannot tell in advance.
std::optional<QMargins> beforeMap(QWindow *window, std::chrono::milliseconds timeout);

} // namespace FrameExtents

// What the Qt windows ask the X server directly, where Qt does not tell or
// does not do what the program needs. For the Qt windows' own use. Off X
// (another Qt platform), each answers from Qt or does nothing.
#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRect>

class QWidget;

namespace platform::x11 {

// Where a top-level window is on the screen: its outer rectangle, frame
// included, and the frame around its client.
struct Placement {
    QRect outer;
    QMargins frame;
};

// The window's placement as the X server has it now; off X, Qt's idea.
Placement CurrentPlacement(const QWidget& window);

// Whether a native event reports a change of window's frame (the window
// manager's _NET_FRAME_EXTENTS).
bool IsFrameChange(const QByteArray& type, void* message, const QWidget& window);

// Asks for the client size that makes the window's outer rectangle outer
// with the given frame. False off X: the caller places the window itself.
bool FitFrame(const QWidget& window, const QRect& outer, const QMargins& frame);

// On X, Qt gives a window whose title is empty the application's name; this
// keeps the title of a built window empty.
void KeepTheTitleEmpty(QWidget& window);

// The session can also end with the X server going away. Qt's X platform
// then reports the broken connection and calls exit(1); from now until
// StopWatchingTheDisplay the program ends with 0 instead, as at any other end
// of the session.
void EndWithZeroWhenTheDisplayIsGone();
void StopWatchingTheDisplay();

}  // namespace platform::x11

// The X server spoken to directly through xcb: the connection Qt holds, the
// atoms, the window manager's frame, fitting a window to its frame, the
// empty title and the end of the connection.
#include "platform/qt/X11.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::x11 {
namespace {

// The connection to the X server when the windows are on one (the xcb
// platform), else null.
xcb_connection_t* XConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

template <class Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property in which the window manager reports a window's frame.
xcb_atom_t FrameExtentsAtom(xcb_connection_t* connection) {
    static const xcb_atom_t atom = InternAtom(connection, "_NET_FRAME_EXTENTS");
    return atom;
}

xcb_connection_t* watchedConnection = nullptr;

void EndWithZeroIfTheDisplayIsGone() {
    if (watchedConnection != nullptr && xcb_connection_has_error(watchedConnection) != 0) std::_Exit(0);
}

}  // namespace

// Read from the X server itself: the outer rectangle is the window
// manager's frame window, the root's child that holds the client. Qt's own
// idea of the frame is renewed only once the window manager reports the
// change, which can be after the client has moved into its new frame.
// Elsewhere Qt's idea serves.
Placement CurrentPlacement(const QWidget& window) {
    const QMargins known = window.windowHandle()->frameMargins();
    const Placement fallback{window.geometry().marginsAdded(known), known};
    xcb_connection_t* connection = XConnection();
    if (connection == nullptr) return fallback;
    const auto client = static_cast<xcb_window_t>(window.winId());
    xcb_window_t frame = client;
    for (;;) {
        const XReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr), &std::free);
        if (!tree) return fallback;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
        frame = tree->parent;
    }
    const XReply<xcb_get_geometry_reply_t> outer(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr), &std::free);
    const XReply<xcb_get_geometry_reply_t> inner(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr), &std::free);
    if (!outer || !inner) return fallback;
    const XReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, client, outer->root, 0, 0), nullptr),
        &std::free);
    if (!origin) return fallback;
    const int border = outer->border_width;
    const QRect outerRect(outer->x, outer->y, outer->width + 2 * border, outer->height + 2 * border);
    const QRect clientRect(origin->dst_x, origin->dst_y, inner->width, inner->height);
    return {outerRect, QMargins(clientRect.left() - outerRect.left(), clientRect.top() - outerRect.top(),
                                outerRect.right() - clientRect.right(),
                                outerRect.bottom() - clientRect.bottom())};
}

bool IsFrameChange(const QByteArray& type, void* message, const QWidget& window) {
    if (type != "xcb_generic_event_t") return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    if ((generic->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    xcb_connection_t* connection = XConnection();
    return connection != nullptr && property->atom == FrameExtentsAtom(connection) &&
           property->window == static_cast<xcb_window_t>(window.winId());
}

// On X this is one request to the window manager, which places the frame by
// the window's gravity (north-west: the frame's corner at the point asked
// for), whatever Qt believes the frame to be at this moment.
bool FitFrame(const QWidget& window, const QRect& outer, const QMargins& frame) {
    xcb_connection_t* connection = XConnection();
    if (connection == nullptr) return false;
    const QSize size = outer.size().shrunkBy(frame);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(outer.x()),
                                    static_cast<std::uint32_t>(outer.y()),
                                    static_cast<std::uint32_t>(std::max(size.width(), 1)),
                                    static_cast<std::uint32_t>(std::max(size.height(), 1))};
    xcb_configure_window(connection, static_cast<xcb_window_t>(window.winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection);
    return true;
}

void KeepTheTitleEmpty(QWidget& window) {
    xcb_connection_t* connection = XConnection();
    if (connection == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t netName = InternAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8, 0, nullptr);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(connection);
}

// Nothing is written at the end in any case.
void EndWithZeroWhenTheDisplayIsGone() {
    xcb_connection_t* connection = XConnection();
    if (connection == nullptr) return;
    static const bool registered = std::atexit(EndWithZeroIfTheDisplayIsGone) == 0;
    if (registered) watchedConnection = connection;
}

void StopWatchingTheDisplay() { watchedConnection = nullptr; }

}  // namespace platform::x11

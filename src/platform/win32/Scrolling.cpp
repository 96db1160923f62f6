// Scrolling a form on the Windows API: the form's own scroll bars, and
// its controls moved by ScrollWindowEx.
#include "platform/win32/Scrolling.h"

#include <algorithm>

namespace platform::win32 {

// Settles which bars show and the page size, then lets ScrollTo pull the position back into range.
// The flag keeps it from running inside itself: showing or hiding a bar changes the client area,
// and the WM_SIZE this sends comes back here. A minimized form keeps its old values, as its client
// area says nothing about its real size.
void UpdateScrollBars(NativeForm& form) {
    if (form.updatingScroll || form.window == nullptr || IsIconic(form.window)) return;
    form.updatingScroll = true;
    RECT client;
    GetClientRect(form.window, &client);
    const LONG_PTR style = GetWindowLongPtrW(form.window, GWL_STYLE);
    // The client area without either bar.
    const int fullWidth = client.right + ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    const int fullHeight = client.bottom + ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    bool horizontal = form.extent.cx > fullWidth;
    bool vertical = form.extent.cy > fullHeight;
    // One bar takes room from the other direction. With 17-pixel bars, a client area of 300 by 200
    // and an extent of 290 by 210, only the vertical bar is needed at first; it leaves a width of
    // 283, less than 290, so the horizontal one shows too.
    for (int pass = 0; pass < 2; ++pass) {
        const int width = fullWidth - (vertical ? GetSystemMetrics(SM_CXVSCROLL) : 0);
        const int height = fullHeight - (horizontal ? GetSystemMetrics(SM_CYHSCROLL) : 0);
        horizontal = form.extent.cx > width;
        vertical = form.extent.cy > height;
    }
    form.horizontal = horizontal;
    form.vertical = vertical;
    form.page = {std::max(0, fullWidth - (vertical ? GetSystemMetrics(SM_CXVSCROLL) : 0)),
                 std::max(0, fullHeight - (horizontal ? GetSystemMetrics(SM_CYHSCROLL) : 0))};
    const auto set = [&](int bar, bool shown, LONG extent, LONG page, LONG position) {
        // A bar that is hidden and stays so is left alone: hiding it set
        // its range to nothing already.
        if (!shown && !(style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL))) return;
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
        if (shown) {
            // The range includes its last value, so Windows lets the thumb reach nMax - nPage + 1,
            // which is extent - page, the same limit ScrollTo keeps. Extent 500 with page 200
            // gives nMax 499 and a last position of 300.
            info.nMax = extent - 1;
            info.nPage = static_cast<UINT>(page);
            info.nPos = position;
        }
        ShowScrollBar(form.window, bar, shown);
        SetScrollInfo(form.window, bar, &info, TRUE);
    };
    set(SB_HORZ, horizontal, form.extent.cx, form.page.cx, form.scroll.x);
    set(SB_VERT, vertical, form.extent.cy, form.page.cy, form.scroll.y);
    form.updatingScroll = false;
    // A larger window may leave the old position too far on: at 300 with extent 500, a page grown
    // from 200 to 350 brings it back to 150 and moves the controls with it.
    ScrollTo(form, form.scroll);
}

// The other functions here change the position only through this one, so they may pass values out
// of range. A direction without a bar is held at 0.
void ScrollTo(NativeForm& form, POINT position) {
    const LONG maxX = form.horizontal ? std::max(0L, form.extent.cx - form.page.cx) : 0;
    const LONG maxY = form.vertical ? std::max(0L, form.extent.cy - form.page.cy) : 0;
    position.x = std::clamp(position.x, 0L, maxX);
    position.y = std::clamp(position.y, 0L, maxY);
    // The controls move against the position: going from 300 to 340 shifts them by -40.
    const int dx = form.scroll.x - position.x;
    const int dy = form.scroll.y - position.y;
    if (dx == 0 && dy == 0) return;
    form.scroll = position;
    if (form.horizontal) SetScrollPos(form.window, SB_HORZ, position.x, TRUE);
    if (form.vertical) SetScrollPos(form.window, SB_VERT, position.y, TRUE);
    ScrollWindowEx(form.window, dx, dy, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

// The area the controls cover, measured at scroll position 0.
void UpdateScrollRange(NativeForm& form) {
    SIZE extent{0, 0};
    for (const auto& control : form.controls) {
        RECT rect;
        GetWindowRect(control->window, &rect);
        MapWindowPoints(nullptr, form.window, reinterpret_cast<POINT*>(&rect), 2);
        // Controls really move when the form scrolls, so the position is added back: a bottom edge
        // now at 120, scrolled by 300, counts as 420.
        extent.cx = std::max(extent.cx, rect.right + form.scroll.x);
        extent.cy = std::max(extent.cy, rect.bottom + form.scroll.y);
    }
    form.extent = extent;
    UpdateScrollBars(form);
}

void Scroll(NativeForm& form, int bar, WPARAM request) {
    const bool horizontal = bar == SB_HORZ;
    LONG position = horizontal ? form.scroll.x : form.scroll.y;
    const LONG page = horizontal ? form.page.cx : form.page.cy;
    const LONG line = form.lineHeight;
    switch (LOWORD(request)) {
        case SB_LINEUP: position -= line; break;
        case SB_LINEDOWN: position += line; break;
        case SB_PAGEUP: position -= page; break;
        case SB_PAGEDOWN: position += page; break;
        case SB_TOP: position = 0; break;
        // Past the end on purpose; ScrollTo cuts it to extent - page.
        case SB_BOTTOM: position = horizontal ? form.extent.cx : form.extent.cy; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            // The message carries only 16 bits of the thumb's position; GetScrollInfo gives all
            // 32.
            SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            GetScrollInfo(form.window, bar, &info);
            position = info.nTrackPos;
            break;
        }
        default: return;
    }
    ScrollTo(form, horizontal ? POINT{position, form.scroll.y} : POINT{form.scroll.x, position});
}

// Scrolls so that a control shows whole in the client area, or, when it is
// larger than the visible part, its top-left corner; a keyboard user then
// sees where the focus is.
void ScrollIntoView(NativeForm& form, HWND control) {
    if (control == nullptr || !IsChild(form.window, control) || (!form.horizontal && !form.vertical)) {
        return;
    }
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, form.window, reinterpret_cast<POINT*>(&rect), 2);
    const auto shift = [](LONG low, LONG high, LONG page) -> LONG {
        if (low < 0) return low;
        // With page 200, a control from 180 to 230 shifts by 30; one from 50 to 300 would need 100
        // but shifts by 50, so that its start stays in view.
        if (high > page) return std::min(high - page, low);
        return 0;
    };
    ScrollTo(form, {form.scroll.x + shift(rect.left, rect.right, form.page.cx),
                    form.scroll.y + shift(rect.top, rect.bottom, form.page.cy)});
}

bool ScrollByWheel(NativeForm& form, WPARAM wParam) {
    if (!form.vertical) return false;
    const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
    // A positive delta is the wheel turned away from the user, towards the top, hence the minus:
    // two notches back at line height 13 add 78 pixels.
    ScrollTo(form, {form.scroll.x, form.scroll.y - notches * 3 * form.lineHeight});
    return true;
}

}  // namespace platform::win32

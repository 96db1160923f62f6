// Painting a label on the Windows API: the STATIC control's text drawn by
// the program, so that its line breaks are the program's own.
#include "platform/win32/Painting.h"

#include <commctrl.h>

#include "platform/win32/NativeForm.h"
#include "platform/win32/Utf16.h"

namespace platform::win32 {
namespace {

// The lines of a label's text, each break one CR LF: DrawText breaks the
// line once for CR LF on every Windows.
std::wstring DisplayText(std::string_view text) { return Widen(JoinLines(DisplayLines(text), "\r\n")); }

std::wstring DisplayText(HWND label) {
    // A unit that is not UTF-16 is drawn as U+FFFD.
    return DisplayText(Utf16ToUtf8(WindowText(label), U'\uFFFD'));
}

constexpr UINT kLabelFormat = DT_LEFT | DT_EXPANDTABS;

// A label is opaque: the form's background, then the text.
void PaintLabel(HWND label, HDC dc) {
    RECT rect;
    GetClientRect(label, &rect);
    FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
    const std::wstring lines = DisplayText(label);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(label) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &rect, kLabelFormat);
    SelectObject(dc, old);
}

// The label's own window procedure, before the STATIC control's, which it
// keeps in the window's user data. (A subclass of the common controls asks
// the window system for its chain at every message.)
LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(label, &paint);
            PaintLabel(label, dc);
            EndPaint(label, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            PaintLabel(label, reinterpret_cast<HDC>(wParam));
            return 0;
    }
    const auto control = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(label, GWLP_USERDATA));
    return CallWindowProcW(control, label, message, wParam, lParam);
}

// The size these lines take in font: the widest line by the number of lines.
SIZE LinesSize(std::wstring lines, HFONT font) {
    if (lines.empty()) lines = L" ";  // an empty label keeps one line's height
    // A memory DC measures as the screen does, without asking the window
    // system for a window's DC.
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &rect, kLabelFormat | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteDC(dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

SIZE LabelTextSize(std::string_view text, HFONT font) { return LinesSize(DisplayText(text), font); }

void PaintAsLabel(HWND label) {
    SetWindowLongPtrW(label, GWLP_USERDATA, GetWindowLongPtrW(label, GWLP_WNDPROC));
    SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LabelProc));
}

}  // namespace platform::win32

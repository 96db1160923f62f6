// Painting a label on the Windows API: the STATIC control's text drawn by
// the program, so that its line breaks are the program's own.
#include "platform/win32/Painting.h"

#include <commctrl.h>

#include "platform/win32/NativeForm.h"

namespace platform::win32 {
namespace {

constexpr UINT_PTR kLabelSubclass = 1;

// The label's lines, each break one CR LF: DrawText breaks the line once
// for CR LF on every Windows.
std::wstring DisplayText(HWND label) {
    std::wstring text;
    bool first = true;
    for (const String& line : DisplayLines(Narrow(WindowText(label)))) {
        if (!first) text += L"\r\n";
        first = false;
        text += Widen(line);
    }
    return text;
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

LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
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
        case WM_NCDESTROY:
            RemoveWindowSubclass(label, LabelProc, kLabelSubclass);
            break;
    }
    return DefSubclassProc(label, message, wParam, lParam);
}

}  // namespace

// The size a label's text takes: its widest line by its number of lines.
SIZE LabelTextSize(HWND label) {
    std::wstring lines = DisplayText(label);
    if (lines.empty()) lines = L" ";  // an empty label keeps one line's height
    HDC dc = GetDC(label);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &rect, kLabelFormat | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void PaintAsLabel(HWND label) { SetWindowSubclass(label, LabelProc, kLabelSubclass, 0); }

}  // namespace platform::win32

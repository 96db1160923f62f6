// The error box on the Windows API: the system's message box, or a box of
// our own for a text the message box cannot show whole. While one is open
// the program is modal.
#include "platform/win32/ErrorBox.h"

#include <algorithm>
#include <vector>

#include "platform/ApplicationSys.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace win32 {

namespace {

// Error boxes open now: while one is, the program is modal and nothing but
// the box acts.
int openBoxes = 0;

struct OpenBox {
    OpenBox() { ++openBoxes; }
    ~OpenBox() { --openBoxes; }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context) {
    // An error box is a dialog owned by the application's window.
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (GetWindow(window, GW_OWNER) == ApplicationWindow() && IsWindowVisible(window) &&
        lstrcmpW(name, L"#32770") == 0) {
        *reinterpret_cast<HWND*>(context) = window;
        return FALSE;
    }
    return TRUE;
}

struct DisabledWindows {
    std::vector<HWND> windows;
};

BOOL CALLBACK DisableWindow(HWND window, LPARAM context) {
    // The box's owner is disabled by the box itself.
    if (window != ApplicationWindow() && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        reinterpret_cast<DisabledWindows*>(context)->windows.push_back(window);
    }
    return TRUE;
}

// ---- The system's box or our own ---------------------------------------------

// The screen without the taskbar; the whole screen where the system cannot
// tell.
RECT WorkArea() {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// A message box grows with its text and does not break a long word: under
// Wine a thousand letters without a space already push the OK button off
// the screen. Such a text goes into a box of our own instead. The message
// box wraps its text itself, so the text is measured whole, wrapped as the
// box wraps it, within a share of the work area; a longer text than this is
// not measured (wrapping a long one takes DrawText long) and never fits.
constexpr std::size_t kMessageBoxLength = 4000;  // UTF-16 units
constexpr int kMessageBoxShare = 2;              // at most 1/2 of the work area each way

// The box of our own does not wrap its lines (a multi-line edit box wraps
// one very long line in minutes): they are cut at this length instead, about
// the width of its text area, which scrolls sideways for the rest.
constexpr std::size_t kLongBoxLineLength = 100;  // characters

bool FitsAMessageBox(const std::wstring& text) {
    if (text.size() > kMessageBoxLength) return false;
    const RECT work = WorkArea();
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    const int limit = workWidth / kMessageBoxShare;
    RECT rect{0, 0, limit, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return rect.right <= limit && rect.bottom <= workHeight / kMessageBoxShare;
}

// The box of our own: the same caption, stop icon and single OK button, the
// text in a read-only box that scrolls, the whole fitting the screen.
constexpr int kTextId = 100, kIconId = 101;

struct LongErrorBox {
    std::wstring caption;
    std::wstring text;
};

void LayOutLongErrorBox(HWND box) {
    const RECT work = WorkArea();
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    // Sizes at 96 pixels per inch, scaled to this screen's density as the
    // main window and the system's box scale.
    HDC screen = GetDC(nullptr);
    const int density = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const auto scaled = [density](int value) { return MulDiv(value, density, 96); };
    const int kMargin = scaled(12), kButtonWidth = scaled(75), kButtonHeight = scaled(23);
    const int kIcon = GetSystemMetrics(SM_CXICON);
    const int clientWidth = std::min(scaled(640), workWidth - scaled(40));
    const int textHeight = std::min(scaled(360), workHeight / 2);
    const int textLeft = kMargin + kIcon + kMargin;
    MoveWindow(GetDlgItem(box, kIconId), kMargin, kMargin, kIcon, kIcon, FALSE);
    MoveWindow(GetDlgItem(box, kTextId), textLeft, kMargin, clientWidth - textLeft - kMargin, textHeight, FALSE);
    const int buttonTop = kMargin + textHeight + kMargin;
    MoveWindow(GetDlgItem(box, IDOK), (clientWidth - kButtonWidth) / 2, buttonTop, kButtonWidth,
               kButtonHeight, FALSE);
    RECT outer{0, 0, clientWidth, buttonTop + kButtonHeight + kMargin};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE)));
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    MoveWindow(box, work.left + (workWidth - width) / 2, work.top + (workHeight - height) / 2, width,
               height, TRUE);
}

INT_PTR CALLBACK LongErrorBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto& content = *reinterpret_cast<const LongErrorBox*>(lParam);
            SetWindowTextW(box, content.caption.c_str());
            SendDlgItemMessageW(box, kIconId, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_HAND)), 0);
            SendDlgItemMessageW(box, kTextId, EM_SETLIMITTEXT, 0, 0);
            SetDlgItemTextW(box, kTextId, content.text.c_str());
            LayOutLongErrorBox(box);
            SetFocus(GetDlgItem(box, IDOK));
            MessageBeep(MB_ICONHAND);
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(box, IDOK);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

// An in-memory dialog template: the box and its three controls, placed
// when the box starts.
class DialogTemplate {
public:
    DialogTemplate() {
        Dword(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
        Dword(0);
        Word(3);  // controls
        Word(0), Word(0), Word(200), Word(100);
        Word(0), Word(0), Text(L"");  // no menu, the standard class, no caption yet
        Word(8), Text(L"MS Shell Dlg");
        Item(WS_CHILD | WS_VISIBLE | SS_ICON, kIconId, 0x0082);
        Item(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE |
                 ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
             kTextId, 0x0081);
        Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0x0080, L"OK");
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void Word(WORD value) { words_.push_back(value); }
    void Dword(DWORD value) { Word(LOWORD(value)), Word(HIWORD(value)); }
    void Text(const wchar_t* text) {
        for (; *text; ++text) Word(*text);
        Word(0);
    }
    // classAtom: 0x0080 button, 0x0081 edit, 0x0082 static.
    void Item(DWORD style, WORD id, WORD classAtom, const wchar_t* text = L"") {
        if (words_.size() % 2 != 0) Word(0);  // items start on a DWORD
        Dword(style);
        Dword(0);
        Word(0), Word(0), Word(10), Word(10);
        Word(id);
        Word(0xFFFF), Word(classAtom);
        Text(text);
        Word(0);  // no creation data
    }

    std::vector<WORD> words_;
};

void ShowLongErrorBox(const std::wstring& caption, const std::wstring& text) {
    static const DialogTemplate dialog;
    LongErrorBox content{caption, text};
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), ApplicationWindow(), LongErrorBoxProc,
                            reinterpret_cast<LPARAM>(&content));
}

}  // namespace

bool RefusedWhileModal(UINT message, WPARAM wParam) {
    if (openBoxes == 0) return false;
    if (message == WM_SYSCOMMAND) {
        switch (wParam & 0xFFF0) {
            case SC_CLOSE:
            case SC_MINIMIZE:
            case SC_MAXIMIZE:
            case SC_RESTORE:
                break;
            default:
                return false;
        }
    } else if (message != WM_CLOSE) {
        return false;
    }
    // Nothing but the box acts: it comes forward instead.
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) {
        // On top of other programs' windows, and active when the system
        // lets a program take the foreground (else its entry flashes).
        SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        if (!SetForegroundWindow(box)) FlashWindow(box, TRUE);
        SetActiveWindow(box);
    }
    return true;
}

}  // namespace win32

void ShowNativeErrorBox(const String& caption, const String& text) {
    if (HWND capture = GetCapture()) SendMessageW(capture, WM_CANCELMODE, 0, 0);
    HWND active = GetActiveWindow();
    const win32::OpenBox open;
    win32::DisabledWindows disabled;
    EnumThreadWindows(GetCurrentThreadId(), win32::DisableWindow, reinterpret_cast<LPARAM>(&disabled));

    // The message box is given the lines of the error box's rule joined by
    // CR LF, the one line end that it draws as one break on every Windows,
    // so that it shows the lines the long box shows.
    std::wstring wideText;
    bool firstLine = true;
    for (const std::string_view line : ErrorTextLines(text)) {
        if (!firstLine) wideText += L"\r\n";
        firstLine = false;
        wideText += win32::Widen(line);
    }
    const std::wstring wideCaption = win32::Widen(caption);
    if (win32::FitsAMessageBox(wideText)) {
        MessageBoxW(win32::ApplicationWindow(), wideText.c_str(), wideCaption.c_str(), MB_OK | MB_ICONSTOP);
    } else {
        // A multi-line edit box's lines end in CR LF.
        win32::ShowLongErrorBox(
            wideCaption, win32::Widen(JoinLines(InShortLines(text, win32::kLongBoxLineLength), "\r\n")));
    }

    for (HWND window : disabled.windows) {
        if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    if (active != nullptr && IsWindow(active)) SetActiveWindow(active);
}

}  // namespace platform

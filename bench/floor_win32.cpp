// The floor for Tovlek.exe's start-up on Windows: a bare Win32 program with
// the same window and nine controls, fixed texts and no file. It has the
// program's manifest (floor_win32.rc), so its controls are common controls 6
// with visual styles, and it sets them up as the documentation asks of every
// program that uses them. Built with FLOOR_APPLICATION_WINDOW it also has the
// program's icon and a window like the program's application window, which
// owns the main window: what that window costs by itself.
#include <windows.h>
#include <commctrl.h>

namespace {

// One row describes one child window. The first letter of kind also decides the border in
// wWinMain, so a new window class starting with E would get the edit boxes' sunken edge.
struct Control {
    const wchar_t* kind;
    DWORD style;
    int left, top, width, height;
    const wchar_t* text;
};

// Rows are created from top to bottom, and Tab follows that order through those with WS_TABSTOP:
// both edit boxes first, then the four buttons. Positions are pixels in the parent's client area.
const Control kControls[] = {
    {L"STATIC", SS_LEFT, 16, 8, 200, 39, L"tovlek"},
    {L"STATIC", SS_LEFT, 16, 128, 30, 13, L"Bank:"},
    {L"STATIC", SS_LEFT, 16, 48, 37, 13, L"Tovlek:"},
    {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, 16, 64, 121, 21, L""},
    {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, 16, 144, 121, 21, L""},
    {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 16, 96, 49, 25, L"s\u00e4tt in"},
    {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 72, 96, 41, 25, L"Ta ut"},
    {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 16, 176, 49, 25, L"S\u00e4tt in"},
    {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 72, 176, 41, 25, L"ta ut"},
};

// Closing the window reaches DefWindowProcW, which destroys it; the WM_DESTROY that follows posts
// the quit message that ends the loop in wWinMain.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    HWND owner = nullptr;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
#ifdef FLOOR_APPLICATION_WINDOW
    // As the program has it: the icon in both sizes in every class, and a
    // window of no size that holds the taskbar entry and owns the main one.
    windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
    windowClass.hIconSm = static_cast<HICON>(
        ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                     ::GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = L"FloorApplication";
    ::RegisterClassExW(&windowClass);
    owner = ::CreateWindowExW(0, L"FloorApplication", L"",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                              ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                              0, nullptr, nullptr, instance, nullptr);
#endif
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"FloorWindow";
    ::RegisterClassExW(&windowClass);

    const HWND window = ::CreateWindowExW(0, L"FloorWindow", L"Tovlek v2.00", WS_OVERLAPPEDWINDOW,
                                          486, 134, 243, 243, owner, nullptr, instance, nullptr);
    const HFONT font = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH, L"MS Sans Serif");
    for (const Control& c : kControls) {
        const DWORD border = c.kind[0] == L'E' ? WS_EX_CLIENTEDGE : 0;
        const HWND control =
            ::CreateWindowExW(border, c.kind, c.text, WS_CHILD | WS_VISIBLE | c.style, c.left, c.top,
                              c.width, c.height, window, nullptr, instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ::ShowWindow(window, show);
    if (owner != nullptr) ::ShowWindow(owner, SW_SHOWNA);
    ::UpdateWindow(window);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return 0;
}

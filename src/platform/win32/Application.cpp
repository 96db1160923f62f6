// The application object on the Windows API: its own window holding the
// taskbar entry, the event loop, the show state at start.
#include "platform/Application.h"

#include <string>
#include <vector>

#include "platform/win32/ErrorBox.h"
#include "platform/win32/Utf16.h"
#include "platform/win32/Win32.h"

#include <commctrl.h>

namespace platform {

namespace win32 {

std::wstring Widen(std::string_view text) {
    // A byte that is not UTF-8 shows as U+FFFD, as Qt shows it.
    return Utf8ToUtf16(text, U'\uFFFD');
}

namespace {

constexpr wchar_t kApplicationClass[] = L"TApplication";

HWND applicationWindow = nullptr;
// Forms hidden while the application is minimized to its taskbar entry;
// restoring shows them again.
std::vector<HWND> hiddenForms;

HWND MainFormWindow() {
    if (Application == nullptr || Application->MainForm() == nullptr) return nullptr;
    return FormWindow(*Application->MainForm());
}

void RestoreApplication() {
    ShowWindow(applicationWindow, SW_RESTORE);
    const std::vector<HWND> forms = std::move(hiddenForms);
    hiddenForms.clear();
    for (HWND form : forms) {
        if (IsWindow(form)) ShowWindow(form, SW_SHOW);
    }
    if (HWND main = MainFormWindow(); main != nullptr && IsWindowVisible(main)) {
        SetForegroundWindow(main);
        SetActiveWindow(main);
    }
}

LRESULT ApplicationMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (RefusedWhileModal(message, wParam)) return 0;
    switch (message) {
        case WM_SYSCOMMAND:
            // What the taskbar entry asks for.
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE:
                    MinimizeApplication();
                    return 0;
                case SC_RESTORE:
                    if (IsIconic(window)) {
                        RestoreApplication();
                        return 0;
                    }
                    break;
                case SC_CLOSE:
                    if (Application != nullptr && Application->MainForm() != nullptr) {
                        Application->MainForm()->Close();
                    }
                    return 0;
            }
            break;
        case WM_CLOSE:
            if (Application != nullptr && Application->MainForm() != nullptr) Application->MainForm()->Close();
            return 0;
        case WM_SETFOCUS:
            // The application's window takes no input: the main form does.
            if (HWND main = MainFormWindow();
                main != nullptr && IsWindowVisible(main) && IsWindowEnabled(main)) {
                SetFocus(main);
            }
            return 0;
    }
    if (LRESULT result = 0; EndOfSession(message, wParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Guarded([&] { return ApplicationMessage(window, message, wParam, lParam); });
}

HWND CreateApplicationWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const WNDCLASSEXW windowClass = ProgramWindowClass(ApplicationProc, kApplicationClass);
    RegisterClassExW(&windowClass);
    // No size: it shows nothing of its own but its taskbar entry. It stands
    // in the middle of the screen, where its message boxes come up.
    HWND window = CreateWindowExW(0, kApplicationClass, L"",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                                  GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                                  0, 0, nullptr, nullptr, instance, nullptr);
    // The taskbar entry's icon is its class's, in both sizes: the system
    // takes a window's class icons when it was given none of its own (and
    // giving them again costs a conversion of each under Wine).
    return window;
}

}  // namespace

WNDCLASSEXW ProgramWindowClass(WNDPROC procedure, const wchar_t* name) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The program icon in both sizes, made once for every class: each
    // making of the small one is a conversion of the image.
    static const HICON icon = LoadIconW(instance, L"MAINICON");
    static const HICON smallIcon = static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), 0));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = smallIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    return windowClass;
}

HWND ApplicationWindow() { return applicationWindow; }

void MinimizeApplication() {
    if (HWND main = MainFormWindow(); main != nullptr && IsWindowVisible(main)) {
        hiddenForms.push_back(main);
        ShowWindow(main, SW_HIDE);
    }
    ShowWindow(applicationWindow, SW_MINIMIZE);
}

}  // namespace win32

struct NativeApplication {};

TApplication::TApplication() : native_(std::make_unique<NativeApplication>()) {
    Application = this;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    win32::applicationWindow = win32::CreateApplicationWindow();
}

TApplication::~TApplication() {
    DestroyForms();
    if (win32::applicationWindow != nullptr) DestroyWindow(win32::applicationWindow);
    win32::applicationWindow = nullptr;
    Application = nullptr;
}

void TApplication::Run() {
    using win32::applicationWindow;
    HWND main = mainForm_ != nullptr ? win32::FormWindow(*mainForm_) : nullptr;
    if (main != nullptr) {
        // The taskbar entry's title, given before the entry is shown.
        const std::wstring title = win32::Widen(Title);
        // The show state the program was started with.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
        if (show == SW_SHOWMINNOACTIVE) {
            // Only the taskbar entry; restoring it shows the main form.
            SetWindowTextW(applicationWindow, title.c_str());
            ShowWindow(applicationWindow, SW_SHOWMINNOACTIVE);
            win32::hiddenForms.push_back(main);
        } else {
            // The main form first, then the taskbar entry: nothing of the
            // entry's own showing comes before the form is on screen.
            ShowWindow(main, show == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
            SetWindowTextW(applicationWindow, title.c_str());
            ShowWindow(applicationWindow, SW_SHOWNA);
            SetForegroundWindow(main);
        }

        MSG message;
        for (;;) {
            try {
                const BOOL got = GetMessageW(&message, nullptr, 0, 0);
                if (got == 0 || got == -1) break;
                HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
                if (root != nullptr && win32::FormOfWindow(root) != nullptr &&
                    win32::ProcessFormMessage(root, message)) {
                    continue;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            } catch (...) {
                ShowCurrentError();
            }
        }
    }
    DestroyForms();
}

// The application's window carries the title its error boxes show.
void TApplication::ShowingNativeException() {
    if (win32::applicationWindow != nullptr) {
        SetWindowTextW(win32::applicationWindow, win32::Widen(Title).c_str());
    }
}

String ExecutablePath() {
    // The whole path, however long, every character kept.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            // A unit that is not UTF-16 shows as U+FFFD, as in a window.
            return win32::Utf16ToUtf8(path, U'\uFFFD');
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace platform

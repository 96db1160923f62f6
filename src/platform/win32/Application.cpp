// The application object on the Windows API: its own window holding the
// taskbar entry, the event loop, the show state at start, the error box.
#include "platform/Application.h"

#include <vector>

#include "platform/win32/Win32.h"

#include <commctrl.h>

namespace platform {

TApplication* Application = nullptr;

namespace win32 {

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

String Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    String narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

constexpr wchar_t kApplicationClass[] = L"TApplication";

HWND applicationWindow = nullptr;
// Forms hidden while the application is minimized to its taskbar entry;
// restoring shows them again.
std::vector<HWND> hiddenForms;

std::function<void(const String&, const String&)>& ErrorBoxHandler() {
    static std::function<void(const String&, const String&)> handler;
    return handler;
}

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
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends: nothing to save, every change was saved.
            if (wParam) ExitProcess(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Guarded([&] { return ApplicationMessage(window, message, wParam, lParam); });
}

HWND CreateApplicationWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ApplicationProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"MAINICON");
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kApplicationClass;
    RegisterClassExW(&windowClass);
    // No size: it shows nothing of its own but its taskbar entry. It stands
    // in the middle of the screen, where its message boxes come up.
    return CreateWindowExW(0, kApplicationClass, L"",
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                           GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                           nullptr, nullptr, instance, nullptr);
}

struct DisabledWindows {
    std::vector<HWND> windows;
};

BOOL CALLBACK DisableWindow(HWND window, LPARAM context) {
    // The box's owner is disabled by the box itself.
    if (window != applicationWindow && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        reinterpret_cast<DisabledWindows*>(context)->windows.push_back(window);
    }
    return TRUE;
}

}  // namespace

HWND ApplicationWindow() { return applicationWindow; }

void MinimizeApplication() {
    if (HWND main = MainFormWindow(); main != nullptr && IsWindowVisible(main)) {
        hiddenForms.push_back(main);
        ShowWindow(main, SW_HIDE);
    }
    ShowWindow(applicationWindow, SW_MINIMIZE);
}

void ShowGuardedError(const Exception& error) {
    if (Application != nullptr) Application->ShowException(error);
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

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    TForm& created = *form;
    forms_.push_back(std::move(form));
    created.Construct();
    if (mainForm_ == nullptr) mainForm_ = &created;
}

void TApplication::Run() {
    using win32::applicationWindow;
    HWND main = mainForm_ != nullptr ? win32::FormWindow(*mainForm_) : nullptr;
    if (main != nullptr) {
        SetWindowTextW(applicationWindow, win32::Widen(Title).c_str());
        // The show state the program was started with.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
        if (show == SW_SHOWMINNOACTIVE) {
            // Only the taskbar entry; restoring it shows the main form.
            ShowWindow(applicationWindow, SW_SHOWMINNOACTIVE);
            win32::hiddenForms.push_back(main);
        } else {
            ShowWindow(applicationWindow, SW_SHOWNA);
            ShowWindow(main, show == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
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
            } catch (const Exception& error) {
                ShowException(error);
            } catch (const std::exception& error) {
                ShowException(Exception(error.what()));
            } catch (...) {
                ShowException(Exception("Unknown error"));
            }
        }
    }
    DestroyForms();
}

void TApplication::DestroyForms() {
    mainForm_ = nullptr;
    forms_.clear();
}

void TApplication::ShowException(const Exception& error) {
    if (win32::applicationWindow != nullptr) {
        SetWindowTextW(win32::applicationWindow, win32::Widen(Title).c_str());
    }
    if (OnException) {
        OnException(error);
    } else {
        ShowErrorBox(Title, error.Message);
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
            return win32::Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

void ShowErrorBox(const String& caption, const String& text) {
    if (const auto& handler = win32::ErrorBoxHandler()) {
        handler(caption, text);
        return;
    }
    if (HWND capture = GetCapture()) SendMessageW(capture, WM_CANCELMODE, 0, 0);
    HWND active = GetActiveWindow();
    win32::DisabledWindows disabled;
    EnumThreadWindows(GetCurrentThreadId(), win32::DisableWindow, reinterpret_cast<LPARAM>(&disabled));

    MessageBoxW(win32::applicationWindow, win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
                MB_OK | MB_ICONSTOP);

    for (HWND window : disabled.windows) {
        if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    if (active != nullptr && IsWindow(active)) SetActiveWindow(active);
}

void SetErrorBoxHandler(std::function<void(const String& caption, const String& text)> handler) {
    win32::ErrorBoxHandler() = std::move(handler);
}

}  // namespace platform

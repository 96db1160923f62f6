// What the Win32 window backend's files share; for the layer's own use.
#pragma once

// The W functions and UTF-16 throughout.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/SysUtils.h"

namespace platform::win32 {

// The program's UTF-8 text as UTF-16 for a window. A byte that is not UTF-8
// becomes U+FFFD. Back: Utf16ToUtf8 (Utf16.h).
std::wstring Widen(std::string_view text);

// The class of a top-level window of the program: the given procedure, the
// program's icon in both sizes, the arrow cursor. Not registered yet.
WNDCLASSEXW ProgramWindowClass(WNDPROC procedure, const wchar_t* name);

// The application's own window: the owner of every form and error box, and
// the holder of the program's one taskbar entry. Null before the
// application object exists.
HWND ApplicationWindow();

// The main form asked to be minimized: the application minimizes to its
// taskbar entry and hides its forms.
void MinimizeApplication();

// The top-level window of a form; null before it is built.
HWND FormWindow(const TForm& form);

// The form whose top-level window this is, or null.
TForm* FormOfWindow(HWND window);

// One queued message for a form or its controls, before it is dispatched:
// the keyboard handling of the controls (Enter on a button presses it,
// Enter elsewhere and Escape press nothing, Tab and Shift+Tab move through
// the tab order and select an edit box's text) and the dialog manager. True
// when the message was used up.
bool ProcessFormMessage(HWND form, MSG& message);

// Makes a label a polite live region for screen readers: its text changes
// are spoken when announced, after what is being spoken. Once per label;
// false where it could not be made.
bool MakeLiveRegion(HWND label);

// Announces a live region's new text.
void LiveRegionChanged(HWND label);

// The session ends (log-off, shut-down): the program agrees without asking
// and ends with exit code 0; every change was saved when it was made. True
// when message was one of the two, with its result in result.
inline bool EndOfSession(UINT message, WPARAM wParam, LRESULT& result) {
    if (message == WM_QUERYENDSESSION) {
        result = TRUE;
        return true;
    }
    if (message == WM_ENDSESSION) {
        if (wParam) ExitProcess(0);
        result = 0;
        return true;
    }
    return false;
}

// Runs a window message's handling; an error that escapes it goes to the
// error display, and the message counts as handled.
template <class Handling>
LRESULT Guarded(Handling&& handling) {
    try {
        return handling();
    } catch (...) {
        ShowCurrentError();
    }
    return 0;
}

}  // namespace platform::win32

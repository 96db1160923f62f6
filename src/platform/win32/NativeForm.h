// A form and its controls as the Windows backend keeps them: what the
// form's window, its scrolling, its painting and its focus share.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/Win32.h"

namespace platform {

struct NativeControl {
    HWND window = nullptr;
    ControlKind kind;
    std::wstring text;  // a label's: what it shows, at its size
    bool liveRegion = false;  // a label's: made a live region
};

struct NativeForm {
    TForm* form = nullptr;
    HWND window = nullptr;
    HFONT font = nullptr;
    int lineHeight = 13;        // of the font as created on this screen
    int scaleBy = 1, scaleOf = 1;  // positions and sizes: times scaleBy / scaleOf
    std::vector<std::unique_ptr<NativeControl>> controls;
    std::vector<std::pair<HWND, TButton*>> buttons;
    std::vector<std::pair<HWND, HWND>> labels;  // a label and the control it names
    HWND firstFocus = nullptr;
    HWND savedFocus = nullptr;
    bool focusedOnce = false;
    bool built = false;  // every control made: the scroll range follows them

    // Scrolling: the controls' extent at scroll position 0, the position,
    // and which bars show with which page.
    SIZE extent{0, 0};
    POINT scroll{0, 0};
    SIZE page{0, 0};
    bool horizontal = false, vertical = false;
    bool updatingScroll = false;

    TButton* ButtonOf(HWND window) const {
        for (const auto& [handle, button] : buttons) {
            if (handle == window) return button;
        }
        return nullptr;
    }

    bool IsEdit(HWND window) const {
        for (const auto& control : controls) {
            if (control->window == window) return control->kind == ControlKind::Edit;
        }
        return false;
    }
};

namespace win32 {

// Every form whose window exists, in the order they were made.
std::vector<NativeForm*>& Forms();

// The form of a form's top-level window, or null.
NativeForm* NativeOf(HWND window);

// A window's text.
std::wstring WindowText(HWND window);

}  // namespace win32

}  // namespace platform

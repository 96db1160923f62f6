// The focus in a form and the keys that move it, on the Windows API.
#include "platform/win32/Focus.h"

#include "platform/win32/Scrolling.h"

namespace platform::win32 {
namespace {

void SelectAllIfEdit(const NativeForm& form, HWND window) {
    if (window != nullptr && form.IsEdit(window)) SendMessageW(window, EM_SETSEL, 0, -1);
}

}  // namespace

// The focus goes back to the control that had it when the form was last
// active; the first time, to the first control of the tab order, an edit
// box's text selected as when Tab brings it there.
void RestoreFocus(NativeForm& form) {
    HWND target = form.savedFocus;
    if (target == nullptr || !IsWindow(target) || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
        target = form.firstFocus;
    }
    if (target == nullptr) return;
    SetFocus(target);
    if (!form.focusedOnce) {
        form.focusedOnce = true;
        SelectAllIfEdit(form, target);
    }
}

bool ProcessFormMessage(HWND window, MSG& message) {
    NativeForm* form = nullptr;
    for (NativeForm* native : Forms()) {
        if (native->window == window) form = native;
    }
    if (form == nullptr) return false;
    // The keyboard may move the focus out of view: it is scrolled to.
    struct FollowFocus {
        NativeForm& form;
        HWND before = GetFocus();
        ~FollowFocus() {
            if (HWND after = GetFocus(); after != before) ScrollIntoView(form, after);
        }
    } follow{*form};
    if (message.message == WM_KEYDOWN) {
        HWND focus = GetFocus();
        switch (message.wParam) {
            case VK_RETURN:
                // Enter presses the focused button, once per press; in an
                // edit box it does nothing. There is no default button.
                if (TButton* button = form->ButtonOf(focus); button != nullptr && !(message.lParam & (1 << 30))) {
                    SendMessageW(window, WM_COMMAND,
                                 MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(focus));
                }
                return true;
            case VK_ESCAPE:
                return true;  // no cancel button
            case VK_TAB:
                if (IsDialogMessageW(window, &message)) {
                    SelectAllIfEdit(*form, GetFocus());
                    return true;
                }
                return false;
        }
    }
    return IsDialogMessageW(window, &message) != FALSE;
}

}  // namespace platform::win32

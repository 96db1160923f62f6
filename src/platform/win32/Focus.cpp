// The focus in a form and the keys that move it, on the Windows API.
#include "platform/win32/Focus.h"

#include "platform/win32/Scrolling.h"

namespace platform::win32 {
namespace {

void SelectAllIfEdit(const NativeForm& form, HWND window) {
    if (window != nullptr && form.IsEdit(window)) SendMessageW(window, EM_SETSEL, 0, -1);
}

// Which of the keys a form answers itself a virtual key is.
FormKey FormKeyOf(WPARAM key) {
    switch (key) {
        case VK_RETURN: return FormKey::Enter;
        case VK_ESCAPE: return FormKey::Escape;
        case VK_TAB: return FormKey::Tab;
        default: return FormKey::Other;
    }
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
        // The dialog manager's own Enter and Escape would press a default
        // button and a cancel button, which a form does not have: both are
        // answered here, before it sees them.
        switch (FormKeyAction(FormKeyOf(message.wParam))) {
            case KeyAction::PressFocusedButton:
                // Bit 30: the key was down already, a held key's repeat.
                if (TButton* button = form->ButtonOf(focus); button != nullptr && !(message.lParam & (1 << 30))) {
                    SendMessageW(window, WM_COMMAND,
                                 MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(focus));
                }
                return true;
            case KeyAction::Nothing:
                return true;
            case KeyAction::NextControl:
                if (IsDialogMessageW(window, &message)) {
                    SelectAllIfEdit(*form, GetFocus());
                    return true;
                }
                return false;
            case KeyAction::ControlsOwn:
                break;
        }
    }
    return IsDialogMessageW(window, &message) != FALSE;
}

}  // namespace platform::win32

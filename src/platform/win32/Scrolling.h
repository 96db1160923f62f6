// Scrolling a form whose controls do not fit its client area; for the
// Windows backend's own use.
#pragma once

#include "platform/win32/NativeForm.h"

namespace platform::win32 {

// Shows a scroll bar on each side the client area is too small for, and
// keeps the scroll position within the new range.
void UpdateScrollBars(NativeForm& form);

// Scrolls to position, kept within the scroll range.
void ScrollTo(NativeForm& form, POINT position);

// The area the controls cover, and the scroll bars for it.
void UpdateScrollRange(NativeForm& form);

// A request of the scroll bar bar (SB_HORZ, SB_VERT).
void Scroll(NativeForm& form, int bar, WPARAM request);

// The mouse wheel: three lines a notch, when the form scrolls vertically.
// True when it was used.
bool ScrollByWheel(NativeForm& form, WPARAM wParam);

// Scrolls so that a control shows whole in the client area.
void ScrollIntoView(NativeForm& form, HWND control);

}  // namespace platform::win32

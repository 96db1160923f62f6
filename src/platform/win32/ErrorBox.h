// The error box on the Windows API; for the Windows backend's own use.
// ShowNativeErrorBox shows it.
#pragma once

#include "platform/win32/Win32.h"

namespace platform::win32 {

// While an error box is open, a close, minimize, maximize or restore of the
// application's window or of a form is refused and the box brought forward
// instead. True when message is refused.
bool RefusedWhileModal(UINT message, WPARAM wParam);

}  // namespace platform::win32

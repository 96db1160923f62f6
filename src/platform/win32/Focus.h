// The focus in a form and the keys that move it, on the Windows API; for
// the Windows backend's own use. ProcessFormMessage (Win32.h) is the
// keyboard's way in.
#pragma once

#include "platform/win32/NativeForm.h"

namespace platform::win32 {

// The focus goes back to where it was when the form was last active.
void RestoreFocus(NativeForm& form);

}  // namespace platform::win32

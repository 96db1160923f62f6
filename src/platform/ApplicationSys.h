// What each window system gives the application object. Keeping the forms,
// passing errors to the error display and the tests' hook on the error box
// are the same everywhere and live in Application.cpp.
#pragma once

#include "platform/SysUtils.h"

namespace platform {

// The system's modal error box, as ShowErrorBox describes it.
void ShowNativeErrorBox(const String& caption, const String& text);

}  // namespace platform

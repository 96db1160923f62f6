// The error box on Qt; for the Qt backend's own use. ShowNativeErrorBox shows it.
#pragma once

namespace platform {

// Screen readers are told the error box is an alert, as a message box is:
// from Install until Remove.
void InstallErrorBoxAccessible();
void RemoveErrorBoxAccessible();

}  // namespace platform

// How a label is painted on the Windows API; for the Windows backend's own
// use.
#pragma once

#include <string_view>

#include "platform/win32/Win32.h"

namespace platform::win32 {

// The size a label's caption takes in font: its widest line by its number
// of lines.
SIZE LabelTextSize(std::string_view caption, HFONT font);

// The label paints itself from now on: opaque, its lines as DisplayLines
// breaks them.
void PaintAsLabel(HWND label);

}  // namespace platform::win32

// The application shell's own rules: the application title and how an
// error's message becomes the text of its error box.
#pragma once

#include <string_view>

#include "platform/Application.h"

namespace app {

using platform::String;

// The executable's file name without its folders (either "/" or "\"
// separates them) and without anything from its first "."; every character
// after the first in lower case. /usr/bin/tovlek gives tovlek,
// C:\Dir\MONEY.EXE gives Money. The name's bytes are read as UTF-8 where
// they are valid UTF-8 and as Windows-1252 where they are not, so that no
// character of the name is lost.
String ApplicationTitle(std::string_view executablePath);

// The message with a final "." when it ends in a character above "." (a
// letter, a digit, "?", ":", anything beyond ASCII); unchanged otherwise.
// A message of more than kErrorBoxWhole bytes (a line of a file, a pasted
// text) is shown as its beginning and its last kErrorBoxTail bytes, with
// the number of characters left out between them: nobody reads megabytes
// in a box, and a box holding them all would take several times their size
// in memory.
String ErrorBoxText(const String& message);

inline constexpr std::size_t kErrorBoxWhole = std::size_t{4} << 20;
inline constexpr std::size_t kErrorBoxTail = 4096;

// Gives the application its title and its error display.
void StartShell(platform::TApplication& application);

}  // namespace app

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
String ErrorBoxText(const String& message);

// Gives the application its title and its error display.
void StartShell(platform::TApplication& application);

}  // namespace app

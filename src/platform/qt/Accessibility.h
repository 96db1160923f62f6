// Telling screen readers what changed. For the Qt windows' own use.
#pragma once

#include <functional>

class QString;
class QWidget;

namespace platform {

// Gives the window whose controls stand on client an announcer: activated
// runs at each activation of the window; when it returns true (the first
// time), afterFirst runs once the activation has been handled, so that the
// window's title is announced first.
void AnnounceOn(QWidget& window, QWidget& client, std::function<bool()> activated,
                std::function<void()> afterFirst);

// Tells screen readers text through client's announcer: once, after
// whatever the screen reader is saying (as a polite live region does).
void Announce(const QWidget& client, const QString& text);

}  // namespace platform

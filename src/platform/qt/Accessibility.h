// Telling screen readers what changed. For the Qt windows' own use.
#pragma once

class QLabel;
class QWidget;

namespace platform {

// From now on the window whose controls stand on client announces every
// change of a label's text: once, after whatever the screen reader is saying
// (as a polite live region does). Changes made before the window was first
// active are announced when it first becomes active, after its title.
void AnnounceLabelChanges(QWidget& window, QWidget& client);

// A label's text has changed. Announced if its window announces changes;
// labels set while the window is being built are not.
void LabelChanged(const QLabel& label);

}  // namespace platform

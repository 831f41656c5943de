// The window's controls as the accessibility layer (screen readers, voice control, test tools
// on the accessibility bus) sees them: what they read as, and actions that do what the user's
// own click or key does.
#pragma once

class QComboBox;

namespace restarter_gui {

// Installs the program's own accessible interfaces, ahead of Qt's. Call once, before any widget
// is made accessible.
// - A check box's "Toggle" is a click, so that it runs what a click runs. Qt's own Toggle sets
//   the state the way code does, which runs nothing that listens for the user's clicks.
// - A plain widget shown as a dialog window (the browser picker) reads as a dialog, as a
//   QDialog does, not as an unnamed filler.
void install_accessible_interfaces();

// Makes an entry of `combo`'s list that the accessibility layer selects (the entry's "Toggle",
// the list's row selection) the drop-down's choice, with the `activated` signal a click on the
// entry gives. Qt only marks such an entry selected in the list, which chooses nothing.
void choose_on_accessible_selection(QComboBox* combo);

} // namespace restarter_gui

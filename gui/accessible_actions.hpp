// What the accessibility layer (screen readers, voice control, test tools on the accessibility
// bus) does to the window's controls, made to do what the user's own click or key does.
#pragma once

class QComboBox;

namespace restarter_gui {

// Makes the accessible "Toggle" of every check box a click, so that it runs what a click runs.
// Qt's own Toggle sets the state the way code does, which runs nothing that listens for the
// user's clicks. Call once, before any check box is made accessible.
void install_accessible_check_boxes();

// Makes an entry of `combo`'s list that the accessibility layer selects (the entry's "Toggle",
// the list's row selection) the drop-down's choice, with the `activated` signal a click on the
// entry gives. Qt only marks such an entry selected in the list, which chooses nothing.
void choose_on_accessible_selection(QComboBox* combo);

} // namespace restarter_gui

// The "Which browser?" dialog of the extension setup: a drop-down of browser labels and a
// Continue button, modal for the whole application.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace restarter_gui {

inline constexpr const char* BROWSER_PICKER_TITLE = "Which browser?";

// Shows the picker over `owner`'s window, owned by and transient for it, with `candidates` in
// their order and the first one selected, and waits in a nested event loop (timers and posted
// calls go on) until the dialog is gone. The label chosen with Continue, or absent when the
// dialog was closed any other way.
std::optional<QString> run_browser_picker(QWidget* owner, const QStringList& candidates);

} // namespace restarter_gui

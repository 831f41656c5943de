// The BROWSER EXTENSION section: its status line, the guided setup and the first-run offer.
#include "restarter_app.hpp"

#include "browsers.hpp"
#include "extension.hpp"
#include "json_text.hpp"
#include "service.hpp"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <exception>
#include <iostream>

namespace restarter_gui {

namespace {

QString app_title() {
    return QString::fromUtf8(restarter_core::APP_DISPLAY_NAME);
}

// Goes through UTF-16, which QString stores, so non-ASCII folder names do not depend on the
// platform's narrow encoding.
QString path_text(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

// Tells about a failure that ended the setup: on the standard error stream, and in a box,
// since a desktop user never sees the former.
void report_setup_failure(Dialogs& dialogs, QWidget* parent, const std::exception& failure) {
    std::cerr << failure.what() << '\n';
    dialogs.show_error(parent, app_title(),
                       "Could not set up the browser extension:\n" +
                           QString::fromStdString(failure.what()));
}

// Only the exact label "Firefox" selects the temporary add-on steps; every other label gets the
// "Load unpacked" wording.
QString finish_steps_text(const QString& folder, const QString& browser) {
    // Firefox's about:debugging opens on "This Firefox", which holds the button, and has no
    // Developer mode switch; a temporary add-on is gone once Firefox quits.
    const bool firefox = browser == "Firefox";
    const QString first = firefox ? QString("Make sure \"This Firefox\" is selected (left sidebar)")
                                  : QString("Turn on Developer mode (top-right switch)");
    const QString step = firefox
                             ? QString::fromUtf8("Click \"Load Temporary Add-on\u2026\" and pick "
                                                 "manifest.json from the folder")
                             : QString("Click \"Load unpacked\" and select the folder");
    const QString closing =
        firefox ? QString("Firefox removes a temporary add-on when it quits: after each Firefox "
                          "restart, click Set up again and repeat these steps.")
                : QString::fromUtf8("That's it \u2014 browsers don't allow installing extensions "
                                    "silently, this last click is the only manual step.");
    // All five values go into a single arg() call, so a folder name that happens to contain "%2"
    // is inserted as it is and not taken for a placeholder.
    return QString::fromUtf8("The extension folder is ready and its path is already on your "
                             "clipboard:\n\n%1\n\nIn the %2 tab that just opened:\n1. %3\n2. "
                             "%4\n3. Paste the path (\u2318V / Ctrl+V) and confirm\n\n%5")
        .arg(folder, browser, first, step, closing);
}

} // namespace

// Missing bundled files win over an existing installed folder, because setup has nothing to copy
// without them. Runs at startup, when the user picks a browser in the drop-down and after a
// successful setup.
void RestarterApp::_refresh_extension_status() {
    const restarter_core::Host& host = *env_.host;
    if (!restarter_core::bundled_extension_source_dir(host)) {
        extension_status_label->setText("Extension files not found in this build.");
        extension_btn->setEnabled(false);
        return;
    }
    // Tests only that the folder exists, not what it holds or whether a browser has loaded it.
    if (host.is_directory(restarter_core::EXTENSION_INSTALL_DIR(host))) {
        extension_status_label->setText("Extracted and ready. Click Set up again any time to "
                                        "reopen the browser's extensions page.");
    } else {
        extension_status_label->setText(
            "Surfs in a real tab instead of an embedded frame, so it also works on sites that "
            "block framing. One-time setup, about 30 seconds.");
    }
    // Needed because an earlier call may have disabled the button.
    extension_btn->setEnabled(true);
}

// A supported browser in the drop-down is taken as it is, even if it is not among the installed
// ones. Otherwise the installed, supported browsers decide: none gives a message and an absent
// result, one is used without asking, and two or more open the picker.
std::optional<QString> RestarterApp::_extension_target_browser() {
    const QString current = browser_combo->currentText();
    if (restarter_core::is_extension_supported_browser(current.toStdString())) {
        return current;
    }
    QStringList candidates;
    // Keeps the order of detection, and the picker preselects the first entry.
    for (const std::string& label : restarter_core::detect_installed_browsers(*env_.host)) {
        if (restarter_core::is_extension_supported_browser(label)) {
            candidates << QString::fromStdString(label);
        }
    }
    if (candidates.isEmpty()) {
        env_.dialogs->show_info(
            root, app_title(),
            QString::fromUtf8("The browser extension needs Chrome, Edge, or Firefox \u2014 none "
                              "of those were found installed. Install one of them, then try "
                              "again."));
        return std::nullopt;
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    return _ask_browser_choice(candidates);
}

// Absent when the picker is closed without Continue; _setup_extension then ends quietly.
std::optional<QString> RestarterApp::_ask_browser_choice(const QStringList& candidates) {
    return env_.dialogs->pick_browser(root, candidates);
}

// Runs from the Set up button and from an accepted first-run offer. The steps build on each other:
// choose the browser, extract the files, copy the folder path, open the extensions page, record
// the setup and show the remaining manual steps. An exception ends the sequence with one error
// box, and the steps already done are not rolled back.
void RestarterApp::_setup_extension() {
    try {
        const auto browser = _extension_target_browser();
        // Either the user closed the picker or a message has already been shown, so nothing is
        // added here.
        if (!browser) {
            return;
        }
        const std::string browser_label = browser->toStdString();
        const auto install_paths = restarter_core::install_extension_files(*env_.host);
        if (!install_paths) {
            env_.dialogs->show_error(root, app_title(),
                                     "Couldn't find the bundled extension files in this build.");
            return;
        }
        // If there is no folder for this label, value() throws and the catch below reports it.
        const QString folder = path_text(
            restarter_core::extension_dir_for_browser(install_paths, browser_label).value());

        // Filled before the browser opens, so the path can be pasted as soon as its page is in
        // front.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(folder);

        // Without a known page for the label, setup goes on with the files extracted and the path
        // copied.
        if (const auto page = restarter_core::extensions_page_url(browser_label)) {
            restarter_core::open_url(*page, browser_label, *env_.host);
        }

        // A setup started from the button also settles the first-run offer, so later starts do not
        // ask. A failure in an earlier step leaves the flag untouched.
        config[CONFIG_KEY_EXTENSION_PROMPTED] = true;
        save_config(config, *env_.host);

        // Shows up at the next drain of the queue, about 200 ms later, even while the box below is
        // open, since its event loop keeps timers running.
        log_queue->put(("Extension extracted to " + folder +
                        QString::fromUtf8(" \u2014 folder path copied to clipboard."))
                           .toStdString());
        // Done before the modal box, so the status line behind it is already up to date.
        _refresh_extension_status();
        env_.dialogs->show_info(root, "Finish setting up the extension",
                                finish_steps_text(folder, *browser));
    } catch (const std::exception& failure) {
        report_setup_failure(*env_.dialogs, root, failure);
    }
}

// Called once, from a timer 400 ms after the window is built.
void RestarterApp::_maybe_show_first_run_extension_prompt() {
    if (restarter_core::json_truth(
            restarter_core::json_member(config, CONFIG_KEY_EXTENSION_PROMPTED))) {
        return;
    }
    if (!restarter_core::bundled_extension_source_dir(*env_.host)) {
        return; // offered again on a later start, once the files are there
    }
    // Saved before asking, so that the offer never comes twice, whatever the answer and even
    // if the program ends while the question is open.
    config[CONFIG_KEY_EXTENSION_PROMPTED] = true;
    try {
        save_config(config, *env_.host);
    } catch (const std::exception& failure) {
        // Nobody asked for this offer, so no box: the offer is skipped and, as the flag did
        // not reach the disk, made again at the next start.
        std::cerr << failure.what() << '\n';
        return;
    }
    const bool accepted = env_.dialogs->ask_yes_no(
        root, app_title(),
        QString::fromUtf8(
            "Set up the Brenvik browser extension now? It surfs in a real tab instead of an "
            "embedded frame, so it also works on sites that block framing \u2014 takes about "
            "30 seconds.\n\nYou can always do this later from the Browser Extension section."));
    if (accepted) {
        // Reports its own failures in a box, so this call needs no handler.
        _setup_extension();
    }
}

} // namespace restarter_gui

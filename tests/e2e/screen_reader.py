"""The program's window on the accessibility bus, walked and driven as a screen reader and voice
control do it, through the platform's own client library (libatspi, by GObject introspection).

Run by test_screen_reader_e2e.sh once the program runs on a private session bus with
accessibility on. It reads every control's role and name, listens for the events a screen
reader announces, reads every kind of box, and works the controls through their accessible
actions alone, checking what the program did on disk. Prints what it reads, as a screen reader
would say it, and exits 1 with the reason on the first fault.

Usage: screen_reader.py ORIGIN HOME XDG_CONFIG_HOME RECORDS_DIR
"""

import json
import os
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The typelib marks the one way it has to read an action's name deprecated.
warnings.filterwarnings("ignore", "Atspi.Action.get_action_name is deprecated")

APP_NAME = "BrenvikRestarter"
TITLE = "Brenvik Restarter"
WAIT_SECONDS = 20

FIRST_RUN_QUESTION = (
    "Set up the Brenvik browser extension now? It surfs in a real tab instead of an embedded "
    "frame, so it also works on sites that block framing \u2014 takes about 30 seconds.\n\n"
    "You can always do this later from the Browser Extension section."
)
PENDING_TEXT = (
    "Surfs in a real tab instead of an embedded frame, so it also works on sites that block "
    "framing. One-time setup, about 30 seconds."
)
READY_TEXT = (
    "Extracted and ready. Click Set up again any time to reopen the browser's extensions page."
)


class Fault(Exception):
    pass


def say(text):
    print(text, flush=True)


class Listener:
    """The events a screen reader announces, as they arrive: the inserted text of text
    objects and the new names of objects whose name changed."""

    KINDS = ("object:text-changed:insert", "object:property-change:accessible-name")

    def __init__(self):
        self.events = []
        self._listener = Atspi.EventListener.new(self._on_event)
        for kind in self.KINDS:
            self._listener.register(kind)

    def _on_event(self, event):
        try:
            source_role = event.source.get_role_name()
            source_name = event.source.get_name()
        except GLib.Error:
            source_role, source_name = "?", "?"
        data = event.any_data if isinstance(event.any_data, str) else ""
        self.events.append((event.type, source_role, source_name, data))

    def inserted(self, name):
        """The texts inserted into the text object named `name`, in order."""
        return [data for kind, role, n, data in self.events
                if kind.startswith("object:text-changed:insert") and role == "text" and n == name]

    def renamed(self, role):
        return [name for kind, r, name, _ in self.events
                if kind.startswith("object:property-change:accessible-name") and r == role]


def wait_for(condition, what, seconds=WAIT_SECONDS):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Fault(f"waited {seconds}s for {what}")
        time.sleep(0.05)


def children(node):
    node.clear_cache()
    found = []
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found.append(child)
    return found


def name_now(node):
    node.clear_cache()
    return node.get_name()


def states(node):
    node.clear_cache()
    return {state.value_nick for state in node.get_state_set().get_states()}


def label_of(node):
    """The name of the label that labels `node` (its labelled-by relation), or ""."""
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                name = relation.get_target(i).get_name()
                if name:
                    return name
    return ""


def spoken_name(node):
    """What a screen reader says a control is called: its label where it has one (entries and
    drop-downs, whose own name is their content), else its name."""
    return label_of(node) or node.get_name()


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def find(node, role, name=None, spoken=None):
    for candidate in descendants(node):
        if candidate.get_role_name() != role:
            continue
        if name is not None and candidate.get_name() != name:
            continue
        if spoken is not None and spoken_name(candidate) != spoken:
            continue
        return candidate
    raise Fault(f"no {role} {name or spoken or ''!r} under {node.get_role_name()} "
                f"{node.get_name()!r}")


def actions(node):
    if "Action" not in node.get_interfaces():
        return []
    return [Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node))]


def act(node, name):
    """Runs the control's accessible action `name`, as an assistive tool does."""
    available = actions(node)
    if name not in available:
        raise Fault(f"{node.get_role_name()} {spoken_name(node)!r} offers no {name} "
                    f"(only {available})")
    if not Atspi.Action.do_action(node, available.index(name)):
        raise Fault(f"{name} on {spoken_name(node)!r} failed")


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


class Program:
    def __init__(self):
        self.app = wait_for(self._find_app, f"the application {APP_NAME} on the bus")

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if app.get_name() == APP_NAME:
                return app
        return None

    def windows(self):
        """The windows on screen, as (window, role, name); one that is just going, whose object
        is gone by the time it is asked, is left out."""
        found = []
        for window in children(self.app):
            try:
                if "showing" in states(window):
                    found.append((window, window.get_role_name(), window.get_name()))
            except GLib.Error:
                continue
        return found

    def main_window(self):
        for window, role, name in self.windows():
            if role == "frame" and name == TITLE:
                return window
        raise Fault("the main window is not on the bus")

    def box(self, title, what, role="alert"):
        """The open box (an alert) or dialog titled `title`, once it is there."""
        def open_box():
            return next((w for w, r, n in self.windows() if r == role and n == title), None)
        return wait_for(open_box, f"{what} ({role} {title!r})")

    def gone(self, box, what):
        def closed():
            try:
                return "showing" not in states(box)
            except GLib.Error:
                return True  # its object is gone with it
        wait_for(closed, f"{what} to close")


def walk(window):
    """Reads the window as a screen reader's review does; every control it can reach by
    keyboard has a role and a name."""
    say(f"{window.get_role_name()}: {window.get_name()}")
    for node in descendants(window):
        node_states = states(node)
        if "showing" not in node_states:
            continue
        role = node.get_role_name()
        name = spoken_name(node)
        if role in ("", "unknown", "invalid"):
            raise Fault(f"an object without a role: {name!r}")
        if "focusable" in node_states and not name:
            raise Fault(f"a {role} that takes the focus has no name")
        if name:
            say(f"  {role}: {name}")


def read_box(box, text, buttons):
    """A box as a screen reader reads it: its title, its text and its buttons."""
    texts = [n.get_name() for n in descendants(box) if n.get_role_name() == "label"
             and n.get_name()]
    names = [n.get_name() for n in descendants(box) if n.get_role_name() == "push button"]
    say(f"{box.get_role_name()}: {box.get_name()} | {' | '.join(texts)} | buttons {names}")
    if text not in texts:
        raise Fault(f"the box {box.get_name()!r} reads {texts}, not {text!r}")
    if sorted(names) != sorted(buttons):
        raise Fault(f"the box {box.get_name()!r} has the buttons {names}, not {buttons}")


def choose(combo, entry):
    """Chooses `entry` in the drop-down's list through its accessible action, as voice
    control's click on an entry does."""
    for item in descendants(combo):
        if item.get_role_name() == "list item" and item.get_name() == entry:
            act(item, "Toggle")
            wait_for(lambda: name_now(combo) == entry, f"the drop-down to show {entry}")
            return
    raise Fault(f"the drop-down lists no {entry!r}")


def read_json(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def lines_of(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read().splitlines()
    except FileNotFoundError:
        return []


def main():
    origin, home, xdg_config_home, records = sys.argv[1:5]
    config_path = os.path.join(home, ".brenvik-restarter", "config.json")
    install_dir = os.path.join(home, ".brenvik-restarter", "extension")
    autostart_entry = os.path.join(xdg_config_home, "autostart", "com.brenvik.restarter.desktop")

    listener = Listener()
    program = Program()

    # The first-run question comes up by itself: read it and answer No.
    question = program.box(TITLE, "the first-run question")
    read_box(question, FIRST_RUN_QUESTION, ["Yes", "No"])
    act(find(question, "push button", "No"), "Press")
    program.gone(question, "the first-run question")
    if read_json(config_path).get("extension_prompted") is not True or os.path.exists(install_dir):
        raise Fault("answering No did not just record the offer")

    window = program.main_window()
    walk(window)
    controls = {
        "user name": find(window, "text", spoken="Brenvik username"),
        "browser": find(window, "combo box", spoken="Open surf link in"),
        "interval": find(window, "text", spoken="Check interval (seconds)"),
        "cooldown": find(window, "text", spoken="Cooldown between restarts (seconds)"),
        "autostart": find(window, "check box", "Start automatically when I log in"),
        "start": find(window, "push button", "START"),
        "stop": find(window, "push button", "STOP"),
        "setup": find(window, "push button", "Set up"),
        "dot": find(window, "label", "Watchdog status"),
        "log": find(window, "text", "Log"),
    }
    status = find(window, "label", "Stopped.")
    extension_status = find(window, "label", PENDING_TEXT)
    if actions(controls["stop"]):
        raise Fault(f"STOP offers {actions(controls['stop'])} before a run")

    # START with no user name: the error box, read and closed through its button.
    act(controls["start"], "Press")
    error = program.box(TITLE, "the box for the empty user name")
    read_box(error, "Please enter your Brenvik username first.", ["OK"])
    act(find(error, "push button", "OK"), "Press")
    program.gone(error, "the box for the empty user name")

    # The check box's Toggle fails as a click does where the autostart folder cannot be made:
    # the error box, the box put back, nothing saved.
    autostart_dir = os.path.dirname(autostart_entry)
    with open(autostart_dir, "w", encoding="utf-8") as blocker:
        blocker.write("a file where the folder belongs")
    act(controls["autostart"], "Toggle")
    error = program.box(TITLE, "the box for the failed registration")
    texts = [n.get_name() for n in descendants(error) if n.get_role_name() == "label"]
    message = next((t for t in texts if t.startswith("Could not update autostart setting:\n")), None)
    if message is None:
        raise Fault(f"the box for the failed registration reads {texts}")
    read_box(error, message, ["OK"])
    act(find(error, "push button", "OK"), "Press")
    program.gone(error, "the box for the failed registration")
    if "checked" in states(controls["autostart"]) or read_json(config_path).get("autostart"):
        raise Fault("a failed registration left the box ticked or saved it")
    os.remove(autostart_dir)

    # The check box's Toggle registers, saves and logs as a click does.
    act(controls["autostart"], "Toggle")
    wait_for(lambda: os.path.isfile(autostart_entry), "the autostart entry")
    wait_for(lambda: read_json(config_path).get("autostart") is True, "autostart saved")
    wait_for(lambda: any("Autostart enabled." in t for t in listener.inserted("Log")),
             "the log line 'Autostart enabled.' on the bus")
    if "checked" not in states(controls["autostart"]):
        raise Fault("the check box does not read as checked")
    say("check box toggled: registered, saved, logged")

    # A choice in the drop-down's list refreshes the extension section (the extension was
    # extracted behind the window's back, which only a refresh shows).
    os.makedirs(install_dir)
    choose(controls["browser"], "Firefox")
    wait_for(lambda: READY_TEXT in listener.renamed("label"),
             "the extension section to announce its new state")
    if name_now(extension_status) != READY_TEXT:
        raise Fault(f"the extension section reads {name_now(extension_status)!r}")
    say("drop-down choice: Firefox, extension section refreshed")

    # The user name typed in, a run started and stopped: the status line and every new log
    # line reach the bus as events.
    Atspi.EditableText.set_text_contents(controls["user name"], "ann")
    act(controls["start"], "Press")
    watching = f"Watching {origin}/surf/ann ..."
    wait_for(lambda: watching in listener.renamed("label"), f"the status line '{watching}'")
    if name_now(status) != watching:
        raise Fault(f"the status line reads {name_now(status)!r}")
    wait_for(lambda: any("Started \u2014 checking every 30s, restarting via Firefox." in t
                         for t in listener.inserted("Log")), "the log line of the start")
    wait_for(lambda: any("Active (last activity " in t for t in listener.inserted("Log")),
             "the log line of the first check")
    act(controls["stop"], "Press")
    wait_for(lambda: "Stopped." in listener.renamed("label"), "the status line 'Stopped.'")
    wait_for(lambda: any(t.endswith("  Stopped.") for t in listener.inserted("Log")),
             "the log line 'Stopped.'")
    say("status line and log lines announced: " + " / ".join(listener.renamed("label")))

    # Set up for Firefox: no picker; the box that ends the setup, read and closed.
    act(controls["setup"], "Press")
    finish = program.box("Finish setting up the extension", "the box that ends the setup")
    folder = os.path.join(install_dir, "firefox")
    texts = [n.get_name() for n in descendants(finish) if n.get_role_name() == "label"]
    if not any(t.startswith("The extension folder is ready") and folder in t for t in texts):
        raise Fault(f"the box that ends the setup reads {texts}")
    read_box(finish, next(t for t in texts if t.startswith("The extension folder")), ["OK"])
    act(find(finish, "push button", "OK"), "Press")
    program.gone(finish, "the box that ends the setup")
    if lines_of(os.path.join(records, "firefox.record")) != ["about:debugging#/runtime/this-firefox"]:
        raise Fault("Firefox did not open its add-ons page")

    # The picker: read, an entry chosen in its list, Continue pressed.
    choose(controls["browser"], "System Default")
    act(controls["setup"], "Press")
    picker = program.box("Which browser?", "the browser picker", role="dialog")
    read_box(picker, "Set up the extension for which browser?", ["Continue"])
    choice = find(picker, "combo box")
    entries = [n.get_name() for n in descendants(choice) if n.get_role_name() == "list item"]
    if entries != ["Firefox", "Chromium"]:
        raise Fault(f"the picker lists {entries}")
    choose(choice, "Chromium")
    act(find(picker, "push button", "Continue"), "Press")
    finish = program.box("Finish setting up the extension", "the box after the picker")
    act(find(finish, "push button", "OK"), "Press")
    program.gone(finish, "the box after the picker")
    if lines_of(os.path.join(records, "chromium.record")) != ["chrome://extensions/"]:
        raise Fault("the picker's choice did not open Chromium's extensions page")

    # The log as a screen reader reads it on demand: every line of it was announced as it came.
    chrome_line = (f"Extension extracted to {os.path.join(install_dir, 'chrome')} \u2014 folder "
                   "path copied to clipboard.")
    wait_for(lambda: any(chrome_line in t for t in listener.inserted("Log")),
             "the log line of the second setup")
    log = text_of(controls["log"]).splitlines()
    announced = [line for text in listener.inserted("Log")
                 for line in text.replace("\u2029", "\n").splitlines() if line]
    if announced != log:
        raise Fault(f"the log reads {log}, but the bus announced {announced}")
    for line in ("Autostart enabled.", "Stopped.", chrome_line):
        if not any(entry.endswith(f"  {line}") for entry in log):
            raise Fault(f"the log reads {log}, without {line!r}")
    say(f"log: {len(log)} lines, each announced as it came")
    settings = read_json(config_path)
    if settings.get("username") != "ann" or settings.get("browser") != "Firefox":
        raise Fault(f"START saved {settings}")
    say("PASS")


if __name__ == "__main__":
    try:
        main()
    except Fault as fault:
        print(f"FAIL: {fault}", file=sys.stderr, flush=True)
        sys.exit(1)

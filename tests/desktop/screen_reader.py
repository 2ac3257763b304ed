#!/usr/bin/python3
"""Reads the client's window over AT-SPI, as a screen reader does.

Usage: screen_reader.py PID

Finds the application of process PID on the accessibility bus, waits for the sign-in screen, prints
its controls, presses "Sign Up" (as a screen reader user would, through the button's action), prints
the sign-up screen's controls, then puts a generated password into the sign-up password field, reads
it while it is shown and looks for it everywhere once it is hidden again.

Output, one tab-separated record a line:
  screen   NAME                     a screen follows (signin, signup)
  control  ROLE  NAME  LABEL        a control on show: an editable field, a button, a switch...; for
                                    an editable field, LABEL is the text shown just before it
  secret   LENGTH                   the password was read while shown
  exposed  ROLE  NAME  WHERE        the hidden password is readable in WHERE (name, description, text)
  done
Anything that keeps it from reading ends it with status 1 and a line on stderr.
"""

import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Atspi.Action.get_action_name is marked deprecated for a get_name that the bindings cannot offer
# (Accessible.get_name takes that name).
warnings.filterwarnings("ignore", category=DeprecationWarning, message=".*get_action_name")

# Roles of what a user presses, toggles or types into.
CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button", "switch", "link", "menu item",
    "combo box", "spin button", "slider", "page tab", "text", "entry", "password text",
}
TIMEOUT = 20.0


def fail(message):
    print("screen_reader.py: " + message, file=sys.stderr)
    sys.exit(1)


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def nodes(node):
    """The tree below node (itself first), in document order."""
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def is_control(node):
    return node.get_role_name() in CONTROL_ROLES or node.get_state_set().contains(Atspi.StateType.EDITABLE)


def controls(app):
    """(role, name, label, node) of each control on show, in reading order; a field's label is the
    text on show just before it."""
    found = []
    text_before = ""
    for node in nodes(app):
        if not showing(node):
            continue
        if node.get_role_name() in ("label", "heading", "static"):
            text_before = node.get_name()
        elif is_control(node):
            editable = node.get_state_set().contains(Atspi.StateType.EDITABLE)
            found.append((node.get_role_name(), node.get_name(), text_before if editable else "", node))
            text_before = ""
    return found


def find_application(pid):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.1)
    fail("no application of process %d on the accessibility bus after %.0f s" % (pid, TIMEOUT))


def wait_for(app, what, ready):
    """Waits until ready(the (role, name) of each control on show) holds and the controls on show stay
    the same for a moment (a screen moving in shows both screens' controls)."""
    deadline = time.monotonic() + TIMEOUT
    previous = None
    while time.monotonic() < deadline:
        now = controls(app)
        key = [(role, name) for role, name, _, _ in now]
        if ready(key) and key == previous:
            return now
        previous = key
        time.sleep(0.2)
    fail("%s did not come after %.0f s; on show: %s" % (what, TIMEOUT, previous))


def press(found, role, name):
    for r, n, _, node in found:
        if r == role and n == name and "Action" in node.get_interfaces():
            for i in range(Atspi.Action.get_n_actions(node)):
                if Atspi.Action.get_action_name(node, i) == "Press":
                    Atspi.Action.do_action(node, i)
                    return
    fail("no %s %r to press" % (role, name))


def print_screen(name, found):
    print("screen\t" + name)
    for role, control_name, label, _ in found:
        print("\t".join(("control", role, control_name, label)))


def node_text(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def main():
    if len(sys.argv) != 2:
        fail("usage: screen_reader.py PID")
    app = find_application(int(sys.argv[1]))

    signin = wait_for(app, "the sign-in screen", lambda c: ("push button", "Log In") in c)
    print_screen("signin", signin)

    press(signin, "push button", "Sign Up")
    signup = wait_for(app, "the sign-up screen",
                      lambda c: ("push button", "Generate Password") in c
                      and ("push button", "Forgot Password?") not in c)
    print_screen("signup", signup)

    # A password the field holds: generated, read while shown, looked for once hidden.
    press(signup, "push button", "Generate Password")
    press(signup, "push button", "Show password")
    shown = wait_for(app, "the shown password", lambda c: ("push button", "Hide password") in c)
    secret = ""
    for role, name, _, node in shown:
        if name == "Password" and role in ("text", "password text"):
            secret = node_text(node)
    if not secret:
        fail("the shown password field holds no text")
    print("secret\t%d" % len(secret))

    press(shown, "push button", "Hide password")
    wait_for(app, "the hidden password", lambda c: ("push button", "Show password") in c)
    for node in nodes(app):
        for where, value in (("name", node.get_name()), ("description", node.get_description()),
                             ("text", node_text(node))):
            if secret in (value or ""):
                print("\t".join(("exposed", node.get_role_name(), node.get_name(), where)))
    print("done")


if __name__ == "__main__":
    main()

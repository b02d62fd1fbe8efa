# Prints the texts a running program's showing dialog TITLE holds, in page
# order on one line, each followed by " |" ("Edit Hotkey | ... | Super | Ctrl |").
# Waits up to LIMIT seconds for the dialog to show and, with "focused", for
# something in it to hold the keyboard focus.
#   dialog_texts.py TITLE LIMIT [focused]
import sys, time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

title, limit = sys.argv[1], float(sys.argv[2])
want_focus = sys.argv[3:] == ["focused"]


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def find_dialog(node, depth=0):
    if node is None or depth > 80:
        return None
    try:
        if node.get_role() == Atspi.Role.DIALOG and node.get_name() == title and showing(node):
            return node
        for i in range(node.get_child_count()):
            found = find_dialog(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        pass
    return None


def has_focus(node, depth=0):
    if depth > 40:
        return False
    if node.get_state_set().contains(Atspi.StateType.FOCUSED):
        return True
    return any(has_focus(node.get_child_at_index(i), depth + 1) for i in range(node.get_child_count()))


def texts(node, out, depth=0):
    if depth > 40:
        return
    if node.get_child_count() == 0 and "Text" in node.get_interfaces():
        out.append(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)))
    for i in range(node.get_child_count()):
        texts(node.get_child_at_index(i), out, depth + 1)


end = time.monotonic() + limit
while True:
    dialog = find_dialog(Atspi.get_desktop(0))
    try:
        if dialog is not None and (not want_focus or has_focus(dialog)):
            break
    except GLib.Error:
        pass
    if time.monotonic() > end:
        sys.exit("no showing dialog %r%s" % (title, " with the focus" if want_focus else ""))
    time.sleep(0.2)
out = []
texts(dialog, out)
print(" | ".join(t.strip() for t in out) + " |")

# Finds showing elements of a running program's page in the accessibility
# tree and acts on them, one step after the other, each waiting up to LIMIT
# seconds:
#   click:NAME    the push button, tab or switch NAME, clicked at its centre with the pointer
#   text:TEXT     any element whose text is TEXT
#   options:NAME  the choices of the drop-down list NAME, printed one a line
#   press:NAME    any element named NAME, shown or not, given its first
#                 accessible action (a switch toggles); prints the time of it
#                 in milliseconds since the epoch
#   sleep:SECONDS a pause
# Usage: page_element.py LIMIT STEP...
# A step looks near the element of the step before it first: a whole walk of
# the tree takes seconds on a busy machine.
import subprocess, sys, time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

limit, steps = float(sys.argv[1]), sys.argv[2:]
dump = False


def matches(node, mode, wanted):
    if mode == "press":
        return node.get_name() == wanted and "Action" in node.get_interfaces()
    if not node.get_state_set().contains(Atspi.StateType.SHOWING):
        return False
    if mode == "click":
        clickable = (Atspi.Role.PUSH_BUTTON, Atspi.Role.PAGE_TAB, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX)
        return node.get_role() in clickable and node.get_name() == wanted
    if mode == "options":
        return node.get_role() == Atspi.Role.COMBO_BOX and node.get_name() == wanted
    if node.get_name() == wanted:
        return True
    if "Text" not in node.get_interfaces():
        return False
    content = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    if dump:
        print("%s %r %r" % (node.get_role_name(), node.get_name(), content), file=sys.stderr)
    return content.strip() == wanted


def find(node, mode, wanted, depth=0):
    if node is None or depth > 80:
        return None
    try:
        if matches(node, mode, wanted):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), mode, wanted, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        pass
    return None


def choices(node, depth=0):
    found = []
    try:
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child.get_role() in (Atspi.Role.MENU_ITEM, Atspi.Role.LIST_ITEM, Atspi.Role.OPTION_PANE):
                found.append(child.get_name())
            elif depth < 4:
                found += choices(child, depth + 1)
    except GLib.Error:
        pass
    return found


# A few levels up from a node: where the next step looks first.
def near(node, levels=3):
    try:
        for _ in range(levels):
            parent = node.get_parent()
            if parent is None:
                break
            node = parent
        return node
    except GLib.Error:
        return None


scope = None
for step in steps:
    mode, _, wanted = step.partition(":")
    if mode == "sleep":
        time.sleep(float(wanted))
        continue
    end = time.monotonic() + limit
    while True:
        node = find(scope, mode, wanted) if scope is not None else None
        if node is None:
            node = find(Atspi.get_desktop(0), mode, wanted)
        if node is not None and mode == "press":
            pressed_at = time.time()
            Atspi.Action.do_action(node, 0)
            print("%s at %d" % (step, pressed_at * 1000))
            break
        if node is not None:
            box = node.get_extents(Atspi.CoordType.SCREEN)
            if mode in ("text", "options") or (box.width > 0 and box.height > 0):
                break
        if time.monotonic() > end:
            dump = True
            find(Atspi.get_desktop(0), mode, wanted)
            sys.exit("no showing element %r" % wanted)
        time.sleep(0.1)
    # Found before the click: a clicked button may leave the page.
    scope = near(node)
    if mode == "options":
        for name in choices(node):
            print(name)
    if mode == "click":
        x, y = box.x + box.width // 2, box.y + box.height // 2
        print("%s at %d,%d" % (step, x, y))
        # No --sync: it waits for a motion that never comes when the pointer is already there.
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

# Finds showing elements of a running program's page in the accessibility
# tree and acts on them, one step after the other, each waiting up to LIMIT
# seconds:
#   click:NAME    the push button, tab or switch NAME, clicked at its centre with the
#                 pointer once it has stayed put a moment
#   text:TEXT     any element whose text is TEXT
#   options:NAME  the choices of the drop-down list NAME as its open list shows
#                 them, printed one a line: the list is clicked open, read and
#                 closed (the page's own accessible options are not refreshed
#                 when the page changes them)
#   press:NAME    any element named NAME, shown or not, given its first
#                 accessible action (a switch toggles); prints the time of it
#                 in milliseconds since the epoch
#   sleep:SECONDS a pause
#   gate:PATH     the next step finds its element, creates PATH.ready, and acts
#                 only once PATH exists: the caller times the act, not the walk
# Usage: page_element.py LIMIT STEP...
# A step looks near the element of the step before it first: a whole walk of
# the tree takes seconds on a busy machine.
import os, subprocess, sys, time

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


# The cells of the drop-down's open list: a showing table in a window of the
# program's own, outside the page.
def open_list(application, depth=0):
    try:
        for i in range(application.get_child_count()):
            window = application.get_child_at_index(i)
            if window is None or not window.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            table = find_table(window)
            if table is not None:
                return [cell.get_name() for cell in cells(table)]
    except GLib.Error:
        pass
    return None


def find_table(node, depth=0):
    if node is None or depth > 6:
        return None
    if node.get_role() in (Atspi.Role.TREE_TABLE, Atspi.Role.TABLE) and cells(node):
        return node
    for i in range(node.get_child_count()):
        found = find_table(node.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None


def cells(table):
    found = []
    for i in range(table.get_child_count()):
        cell = table.get_child_at_index(i)
        if cell.get_role() == Atspi.Role.TABLE_CELL and cell.get_state_set().contains(Atspi.StateType.SHOWING):
            found.append(cell)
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


# Where the element is once the page has stopped moving it: a pointer click
# aimed at where it was a moment ago lands on whatever took its place (the
# panel grows a clipboard preview above its buttons when the clipboard
# changes, a moment after the change).
def settled_extents(node, still=0.4, poll=0.1, limit=5.0):
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        since = time.monotonic()
        end = since + limit
        while time.monotonic() < end:
            time.sleep(poll)
            now = node.get_extents(Atspi.CoordType.SCREEN)
            if (now.x, now.y, now.width, now.height) != (box.x, box.y, box.width, box.height):
                box, since = now, time.monotonic()
            elif time.monotonic() - since >= still:
                return box
        return None
    except GLib.Error:
        return None


# The window that gets a click at X, Y: another program's window on top
# takes a click aimed at the page.
def window_at(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True,
                           timeout=10).stdout
    window = dict(line.split("=", 1) for line in where.split() if "=" in line).get("WINDOW", "?")
    if not window.isdigit() or int(window) == 0:
        return "? (no managed window found)"
    name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                          timeout=10).stdout.strip()
    if not name:
        # A window manager's frame: named by the window it holds.
        tree = subprocess.run(["xwininfo", "-tree", "-id", window], capture_output=True, text=True,
                              timeout=10).stdout
        named = [line.split('"')[1] for line in tree.splitlines()[1:] if line.count('"') >= 2]
        name = "frame of %r" % named[0] if named else ""
    return "%s %s" % (window, name)


scope = None
done = []
gate = None
for step in steps:
    mode, _, wanted = step.partition(":")
    if mode == "sleep":
        time.sleep(float(wanted))
        continue
    if mode == "gate":
        gate = wanted
        continue
    end = time.monotonic() + limit
    while True:
        node = find(scope, mode, wanted) if scope is not None else None
        if node is None:
            node = find(Atspi.get_desktop(0), mode, wanted)
        if node is not None and mode == "press":
            break
        if node is not None:
            box = settled_extents(node) if mode in ("click", "options") else node.get_extents(Atspi.CoordType.SCREEN)
            if mode == "text" or (box is not None and box.width > 0 and box.height > 0):
                break
        if time.monotonic() > end:
            dump = True
            find(Atspi.get_desktop(0), mode, wanted)
            sys.exit("no showing element %r%s" % (wanted, "".join("\n  after " + d for d in done)))
        time.sleep(0.1)
    if gate is not None:
        open(gate + ".ready", "w").close()
        end = time.monotonic() + limit
        while not os.path.exists(gate):
            if time.monotonic() > end:
                sys.exit("the gate %s never opened" % gate)
            time.sleep(0.02)
        gate = None
    # Found before the click: a clicked button may leave the page.
    scope = near(node)
    if mode == "press":
        pressed_at = time.time()
        Atspi.Action.do_action(node, 0)
        print("%s at %d" % (step, pressed_at * 1000))
    if mode == "options":
        application = node.get_application()
        x, y = box.x + box.width // 2, box.y + box.height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        end = time.monotonic() + limit
        names = None
        while names is None:
            names = open_list(application)
            if names is None:
                if time.monotonic() > end:
                    sys.exit("the drop-down list %r did not open" % wanted)
                time.sleep(0.1)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        # Closed before the next step: a list left open would be read again.
        while open_list(application) is not None and time.monotonic() < end:
            time.sleep(0.1)
        for name in names:
            print(name)
    if mode == "click":
        x, y = box.x + box.width // 2, box.y + box.height // 2
        print("%s at %d,%d" % (step, x, y))
        try:
            under = window_at(x, y)
        except (subprocess.SubprocessError, OSError) as e:
            under = "? (%s)" % e
        done.append("%s at %d,%d in the window %r" % (step, x, y, under))
        # No --sync: it waits for a motion that never comes when the pointer is already there.
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

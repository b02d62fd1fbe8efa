# Finds a showing element of a running program's page in the accessibility
# tree, waiting up to LIMIT seconds:
#   page_element.py click NAME LIMIT   the push button or tab NAME, clicked at
#                                      its centre with the pointer (xdotool)
#   page_element.py text TEXT LIMIT    any element whose text is TEXT
import subprocess, sys, time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

mode, wanted, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
dump = False


def matches(node):
    if not node.get_state_set().contains(Atspi.StateType.SHOWING):
        return False
    if mode == "click":
        clickable = (Atspi.Role.PUSH_BUTTON, Atspi.Role.PAGE_TAB)
        return node.get_role() in clickable and node.get_name() == wanted
    if node.get_name() == wanted:
        return True
    if "Text" not in node.get_interfaces():
        return False
    content = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    if dump:
        print("%s %r %r" % (node.get_role_name(), node.get_name(), content), file=sys.stderr)
    return content.strip() == wanted


def find(node, depth=0):
    if node is None or depth > 80:
        return None
    try:
        if matches(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        pass
    return None


end = time.monotonic() + limit
while True:
    node = find(Atspi.get_desktop(0))
    if node is not None:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        if mode == "text" or (box.width > 0 and box.height > 0):
            break
    if time.monotonic() > end:
        dump = True
        find(Atspi.get_desktop(0))
        sys.exit("no showing element %r" % wanted)
    time.sleep(0.2)
if mode == "click":
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)

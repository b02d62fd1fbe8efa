# A Secret Service that takes every call and never answers (a stuck daemon,
# or one that holds each call behind a dialog of its own): owns the service's
# name on the session bus and drops the method calls sent to it. Writes the
# number of calls taken to COUNT_FILE as they come; "ready" once the name is
# owned.
# Usage: silent_secret_service.py COUNT_FILE
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

count_file = sys.argv[1]
taken = 0


def write_count(text):
    with open(count_file + ".tmp", "w") as out:
        out.write(text)
    # Renamed into place, so a reader never sees half a number.
    os.replace(count_file + ".tmp", count_file)


def swallow(connection, message, incoming):
    global taken
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        taken += 1
        GLib.idle_add(write_count, str(taken))
        return None
    return message


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.add_filter(swallow)
# 4: do not queue behind another owner.
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.freedesktop.secrets", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
if reply.unpack()[0] != 1:
    sys.exit("the name org.freedesktop.secrets is taken")
write_count("ready")
GLib.MainLoop().run()

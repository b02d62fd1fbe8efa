#!/usr/bin/env bash
# Starts the real program on the test's X server and session bus with a
# temporary HOME: setup runs in order, GLib's warnings reach app.log, a
# second launch hands over and ends with 0, the status item's Activate shows
# the main window, and SIGTERM ends the program with 0 after stopping each
# service once.
set -u
source "$(dirname "$0")/real_program.sh"

# An unknown GIO module makes GLib warn in every process; the program's own
# warning belongs in app.log.
HOME=$home GIO_USE_VFS=korvala-no-such-vfs "$exe" >"$home/out.txt" 2>&1 &
pid=$!
wait_for_setup

expected=(
  "=== Korvala 0.3.0 starting ==="
  "[setup] Creating AppState..."
  "[create_app_state] Loading settings..."
  "[create_app_state] Settings loaded from $home/.korvala/settings.json"
  "[create_app_state] Creating model catalog..."
  "[setup] AppState created"
  "[setup] Starting hotkey service..."
  "[setup] Hotkey service started"
  "[setup] Starting clipboard monitor..."
  "[setup] Clipboard monitor started"
  "[setup] Tray setup complete — setup done"
)
last=0
for line in "${expected[@]}"; do
  n=$(grep -nF -- "$line" "$log" | head -n1 | cut -d: -f1)
  [ -n "$n" ] || fail "missing log line: $line"
  [ "$n" -gt "$last" ] || fail "out of order: $line"
  last=$n
done
[ -f "$home/.korvala/actions.json" ] || fail "no actions.json written"
grep -q " WARN \[GLib-GIO\] Can't find module 'korvala-no-such-vfs'" "$log" || fail "GLib's warning is not in app.log"

# A second launch hands over and ends with 0.
HOME=$home timeout 20 "$exe" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second launch ended with $code"
kill -0 "$pid" 2>/dev/null || fail "first instance ended"

# The status item's left click.
name="org.kde.StatusNotifierItem-$pid-1"
for _ in $(seq 1 50); do
  gdbus call --session --dest "$name" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip >/dev/null 2>&1 && break
  sleep 0.2
done
gdbus call --session --dest "$name" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "Activate failed"
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Korvala$' >/dev/null 2>&1 && break
  sleep 0.2
done
xdotool search --onlyvisible --name '^Korvala$' >/dev/null 2>&1 || fail "no visible window after Activate"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
for service in HotkeyService ClipboardMonitor; do
  n=$(grep -c "$service stopped" "$log")
  [ "$n" -eq 1 ] || fail "SIGTERM stopped $service $n times"
done
echo ok

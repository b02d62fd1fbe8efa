#!/usr/bin/env bash
# The real program beside a Secret Service of the test's own that takes every
# call and never answers, with two connections that have keys:
#  - the window keeps answering: a settings switch clicked while the
#    connection list waits for the keyring is saved within 1 s;
#  - every connection list gives up on the keyring within its 3 s bound
#    (logged as a warning) and shows no key;
#  - SIGTERM while a list waits ends the program within 3 s.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# A session bus of its own: the test session's keyring must not own the name.
# And a runtime folder of its own: the accessibility bus this session starts
# names its socket after the display, in the runtime folder, and removes it
# when the session ends: in the shared one, the socket of the test session's
# accessibility bus, which every later test reads the pages through.
if [ -z "${KORVALA_SILENT_KEYRING_BUS:-}" ]; then
  [ -n "${DISPLAY:-}" ] || { echo "needs an X server"; exit 77; }
  command -v dbus-run-session >/dev/null || { echo "needs dbus-run-session"; exit 77; }
  runtime=$(mktemp -d)
  XDG_RUNTIME_DIR=$runtime KORVALA_SILENT_KEYRING_BUS=1 dbus-run-session -- bash "$0" "$@"
  code=$?
  rm -rf "$runtime"
  exit "$code"
fi
source "$here/real_program.sh"
source "$here/desktop_session.sh"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "needs python3-gi and Atspi"; exit 77; }

service_pid=
trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; cleanup_desktop' EXIT
"$python" "$here/silent_secret_service.py" "$home/keyring-calls" >"$home/service.txt" 2>&1 &
service_pid=$!
wait_for 10 "the silent Secret Service" test -s "$home/keyring-calls"
keyring_calls() { case "$(cat "$home/keyring-calls")" in ready) echo 0 ;; *) cat "$home/keyring-calls" ;; esac; }

mkdir -p "$home/.korvala"
cat >"$home/.korvala/settings.json" <<'EOF'
{
  "app": { "close_on_x": false },
  "connections": [
    { "connection_id": "first", "display_name": "First", "provider_id": "openai",
      "capabilities": ["llm"], "model_id": "gpt-4o-mini" },
    { "connection_id": "second", "display_name": "Second", "provider_id": "openai",
      "capabilities": ["llm"], "model_id": "gpt-4o-mini" }
  ]
}
EOF

lists_called() { grep -cF "[cmd] get_connections called" "$log" 2>/dev/null; }
lists_given_up() { grep -cF "[cmd] get_connections: the keyring did not answer within" "$log" 2>/dev/null; }
# A list is waiting for the keyring: more called than given up.
list_waiting() { [ "$(lists_called)" -gt "$(lists_given_up)" ]; }
close_on_x() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["app"]["close_on_x"])' "$home/.korvala/settings.json"; }

start_window_manager
start_program
main_shown() { main=$(xdotool search --onlyvisible --name '^Korvala$' 2>/dev/null | head -n 1); [ -n "$main" ]; }
wait_for 90 "the main window" main_shown
# The page asks for the clipboard preview once its lists are in.
wait_for 90 "the page" logged "[cmd] get_clipboard_preview called"
[ "$(keyring_calls)" -gt 0 ] || fail "the program never asked the keyring"
xdotool windowactivate "$main" 2>/dev/null
"$python" "$here/page_element.py" 30 "click:Settings" || fail "cannot open the settings view"

# The switch is pressed through the page's accessibility tree; the change it
# saves makes the page load its lists again.
press() {
  local out
  out=$("$python" "$here/page_element.py" 30 "press:Quit on Close") || fail "cannot press the Quit on Close switch: $out"
  pressed_at=$(printf '%s\n' "$out" | sed -nE 's/.* at ([0-9]+)$/\1/p' | tail -n 1)
  [ -n "$pressed_at" ] || fail "no time of the press in: $out"
}
is_on() { [ "$(close_on_x)" = True ]; }
is_off() { [ "$(close_on_x)" = False ]; }
press
wait_for 10 "the first switch to be saved" is_on

# While a list waits for the keyring, the switch is pressed again: the page
# and the settings lock are free, so the change is saved within 1 s. The
# switch is found first (a walk of the page takes seconds on a busy
# machine, past the list's bound) and pressed once a list waits.
press_when_a_list_waits() {
  local out
  rm -f "$home/gate" "$home/gate.ready"
  "$python" "$here/page_element.py" 30 "gate:$home/gate" "press:Quit on Close" >"$home/press" 2>&1 &
  local presser=$!
  wait_for 30 "the switch to be found" test -e "$home/gate.ready"
  wait_for 10 "a connection list waiting for the keyring" list_waiting
  given_up_before=$(lists_given_up)
  touch "$home/gate"
  wait "$presser" || fail "cannot press the Quit on Close switch: $(cat "$home/press")"
  pressed_at=$(sed -nE 's/.* at ([0-9]+)$/\1/p' "$home/press" | tail -n 1)
  [ -n "$pressed_at" ] || fail "no time of the press in: $(cat "$home/press")"
}
given_up_before=
for _ in 1 2 3; do
  press_when_a_list_waits
  wait_for 5 "the second switch to be saved" is_off
  # From the press to the file's change, without this script's own polling.
  took=$(($("$python" -c 'import os, sys; print(os.stat(sys.argv[1]).st_mtime_ns // 1000000)' "$home/.korvala/settings.json") - pressed_at))
  # Finding the switch takes the walk of the page; a list may have ended meanwhile: try again.
  [ "$(lists_given_up)" -eq "$given_up_before" ] && break
  given_up_before=
  press
  wait_for 5 "the switch to be saved" is_on
done
[ -n "$given_up_before" ] || fail "no connection list was waiting when the change was saved"
[ "$took" -lt 1000 ] || fail "the settings change took $took ms while the connection list waited"

# Every list gave up on the keyring within its bound.
all_given_up() { [ "$(lists_called)" -eq "$(lists_given_up)" ]; }
wait_for 10 "the lists to give up" all_given_up
"$python" - "$log" <<'EOF' || fail "a connection list waited too long"
import datetime, sys

def at(line):
    return datetime.datetime.fromisoformat(line.split()[0].replace("Z", "+00:00"))

called = []
for line in open(sys.argv[1]):
    if "[cmd] get_connections called" in line:
        called.append(at(line))
    elif "[cmd] get_connections: the keyring did not answer within" in line:
        waited = (at(line) - called.pop(0)).total_seconds()
        if waited >= 3:
            sys.exit("a connection list waited %.2f s" % waited)
EOF
logged "2 of 2 connections read has_secret false unasked" || fail "the list's time-out was not logged as expected"

# SIGTERM while a list waits: the program is gone within 3 s.
list_wait_start=$(lists_called)
press
more_lists() { [ "$(lists_called)" -gt "$list_wait_start" ]; }
wait_for 10 "another list to wait" more_lists
list_waiting || fail "no connection list was waiting at the stop"
stopping=$(now_ms)
kill -TERM "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program still runs $(($(now_ms) - stopping)) ms after SIGTERM"
wait "$pid"
code=$?
pid=
took=$(($(now_ms) - stopping))
[ "$took" -lt 3000 ] || fail "SIGTERM took $took ms"
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
echo ok

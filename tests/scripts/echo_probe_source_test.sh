#!/usr/bin/env bash
# With echo cancellation on, the shell's capture records two streams from the
# sound server (ARG 2: pulseaudio or pipewire, started by hand): the default
# input, and what the default output plays for the canceller to take out,
# which must be that output's monitor, never the microphone again (the
# canceller would then take the user's own voice out). Checked with the
# stock default output, and again after the default moved to another one.
# Driven through the capture driver (ARG 1); nothing is left recording.
set -u
driver=$1
server=${2:-pulseaudio}
gst-inspect-1.0 webrtcechoprobe >/dev/null 2>&1 || { echo "needs the webrtcechoprobe element"; exit 77; }
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
work=$(mktemp -d)
driver_pid=
fail() {
  echo "FAIL: $*"
  [ -f "$work/driver.err" ] && { echo "--- driver"; tail -n 20 "$work/driver.err"; }
  exit 1
}
source "$(dirname "$0")/wait_for.sh"
source "$(dirname "$0")/sound_server.sh"
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$driver_pid" ] && { kill "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null; }
  stop_sound_server
  rm -rf "$work"
}
trap cleanup EXIT

start_sound_server "$server"
feed tone

# The source each of the driver's record streams reads, by name, sorted.
index_of() { pactl list short sources | awk -v n="$1" '$2 == n { print $1 }'; }
streams_of_driver() {
  pactl list source-outputs 2>/dev/null | awk '
    /^Source Output #/ { source = "" }
    /^[[:space:]]*Source: / { source = $2 }
    /application.name = "korvala-capture-driver"/ { print source }' | while read -r i; do
    pactl list short sources | awk -v i="$i" '$1 == i { print $2 }'
  done | sort | tr '\n' ' '
}
two_streams() { [ "$(streams_of_driver | wc -w)" -eq 2 ]; }
none_left() { [ -z "$(streams_of_driver)" ]; }

mkfifo "$work/commands"
"$driver" <"$work/commands" >"$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
exec 3>"$work/commands"
answered() { grep -q "^$1" "$work/driver.out"; }

# record_and_check OUTPUT: a recording with echo cancellation on reads the
# default input and OUTPUT's monitor, and leaves nothing behind.
record_and_check() {
  : >"$work/driver.out"
  echo "start 16000 - ec" >&3
  wait_for 10 "the start's answer" answered "ok started\|failed"
  answered "ok started" || fail "the start failed: $(cat "$work/driver.out")"
  wait_for 10 "both record streams" two_streams
  local got expected
  got=$(streams_of_driver)
  expected=$(printf '%s\n' line "$1.monitor" | sort | tr '\n' ' ')
  echo "default output $1: the capture reads $got"
  [ "$got" = "$expected" ] || fail "with $1 the default output, the capture reads $got, not $expected"
  echo "stop $work/echo.wav" >&3
  wait_for 10 "the stop's answer" answered "stopped"
  wait_for 10 "the record streams to go" none_left
}

record_and_check speakers
# A second output, made the default: the canceller follows it.
pactl load-module module-null-sink sink_name=headset >/dev/null || fail "no second output"
pactl set-default-sink headset || fail "cannot make the second output the default"
wait_for 10 "the new default output" test "$(pactl get-default-sink 2>/dev/null)" = headset
wait_for 10 "its monitor" test -n "$(index_of headset.monitor)"
record_and_check headset
echo quit >&3
echo ok

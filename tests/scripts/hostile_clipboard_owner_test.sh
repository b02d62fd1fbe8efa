#!/usr/bin/env bash
# The real program beside another X client that owns CLIPBOARD and answers
# every read with an INCR transfer that never ends ($2 is that client):
#  - 1 MiB pieces as fast as they are taken: setup finishes, the program
#    gives the read up and stays near its usual size, the shipped fixed-text
#    action runs promptly from its hotkey, and SIGTERM ends it within 3 s;
#  - 16 bytes every 0.6 s: SIGTERM while the clipboard monitor's first read
#    is still running ends the program within 3 s;
#  - an 8000x8000 SVG with a wide blur offered as image/png (xclip): it is
#    never decoded, so setup finishes and SIGTERM ends the program in 3 s.
set -u
source "$(dirname "$0")/real_program.sh"
peer=$2
command -v xdotool >/dev/null || { echo "needs xdotool"; exit 77; }
command -v xclip >/dev/null || { echo "needs xclip"; exit 77; }
owner_pid=
stop_owner() { [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null; wait "$owner_pid" 2>/dev/null; owner_pid=; }
trap 'stop_owner; cleanup' EXIT

start_owner() {
  "$peer" incr-owner "$1" "$2" >"$home/owner.txt" 2>&1 &
  owner_pid=$!
  wait_for 10 "the hostile owner" grep -q ready "$home/owner.txt"
}

start_program() {
  rm -f "$log"
  HOME=$home "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  wait_for_setup
}

# SIGTERM ends the program with 0 within 3 s.
terminate_within_3s() {
  local started ended
  started=$(now_ms)
  kill -TERM "$pid"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  ended=$(now_ms)
  kill -0 "$pid" 2>/dev/null && fail "the program still runs $((ended - started)) ms after SIGTERM ($1)"
  wait "$pid"
  local code=$?
  pid=
  [ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code ($1)"
  [ $((ended - started)) -le 3000 ] || fail "the program took $((ended - started)) ms to end after SIGTERM ($1)"
  echo "SIGTERM ($1): ended after $((ended - started)) ms"
}

# --- endless 1 MiB pieces ------------------------------------------------------
start_owner 1048576 0
start_program
wait_for 15 "the monitor to give the owner up" logged "sent too much; it is not asked again"
# Well past the time the flood took the program to gigabytes.
sleep 3
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
echo "peak resident size beside the flood: $((peak_kb / 1024)) MiB"
[ "$peak_kb" -lt $((600 * 1024)) ] || fail "the program grew to $((peak_kb / 1024)) MiB beside the flood"

# The shipped fixed-text action on Super+Ctrl+Alt+R.
wait_for 10 "the hotkey listener" logged "Hotkey listener listening"
pressed=$(now_ms)
xdotool key super+ctrl+alt+r
wait_for 10 "the fixed-text action" logged "Action default_diplomatic_rewrite executed successfully"
ran=$(($(now_ms) - pressed))
echo "fixed-text action ran $ran ms after its hotkey"
[ "$ran" -le 5000 ] || fail "the fixed-text action took $ran ms"
terminate_within_3s "after the flood"
stop_owner

# --- 16 bytes every 0.6 s ------------------------------------------------------
start_owner 16 600
start_program
logged "sent too much; it is not asked again" && fail "the monitor's first read ended before the test could stop it"
terminate_within_3s "during the monitor's first read"
stop_owner

# --- an SVG that takes minutes to render, offered as image/png -------------------
printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" width="8000" height="8000"><filter id="b"><feGaussianBlur stdDeviation="400"/></filter><rect width="8000" height="8000" fill="red" filter="url(#b)"/></svg>' >"$home/blur.svg"
xclip -quiet -selection clipboard -t image/png -i "$home/blur.svg" >/dev/null 2>&1 &
owner_pid=$!
offered() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q '^image/png$'; }
wait_for 5 "the SVG on the clipboard" offered
start_program
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
[ "$peak_kb" -lt $((600 * 1024)) ] || fail "the program grew to $((peak_kb / 1024)) MiB beside the SVG"
terminate_within_3s "beside an SVG offered as image/png"
echo ok

#!/usr/bin/env bash
# With a clipboard manager running ($2 manager: owns CLIPBOARD_MANAGER and
# records every SAVE_TARGETS request), the real program hands the text it
# owns to the manager once at each way out, within 3 s: Restart from the
# status menu, SIGTERM and Quit. The text is still on the clipboard after.
# The program comes to own the user's text as users meet it: a hotkey's
# fixed-text paste puts the user's text back into the clipboard.
set -u
source "$(dirname "$0")/real_program.sh"
peer=$2
for tool in xdotool xclip gdbus; do command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }; done
manager_pid=
xclip_pid=
trap '[ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null; [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null; cleanup' EXIT
saves=$home/saves.txt
touch "$saves"

"$peer" manager "$saves" >"$home/manager.txt" 2>&1 &
manager_pid=$!
wait_for 10 "the clipboard manager" grep -q ready "$home/manager.txt"

start_program() {
  HOME=$home "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  wait_for_setup
  wait_for 10 "the hotkey listener" logged "Hotkey listener listening"
}

clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
runs_done() { [ "$(grep -cF "Action default_diplomatic_rewrite executed successfully" "$log")" -ge "$1" ]; }
saved() { [ "$(grep -cxF "SAVE_TARGETS $1" "$saves")" -eq 1 ]; }

# Another program copies $1; the shipped fixed-text action's paste on
# Super+Ctrl+Alt+R then puts it back, so the program owns it.
own_user_text() {
  printf %s "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  xclip_pid=$!
  wait_for 5 "the user's copy" clipboard_is "$1"
  local runs
  runs=$(grep -cF "Action default_diplomatic_rewrite executed successfully" "$log")
  xdotool key super+ctrl+alt+r
  wait_for 10 "the fixed-text action" runs_done $((runs + 1))
  wait "$xclip_pid" 2>/dev/null  # it ends when the paste takes the clipboard
  xclip_pid=
  wait_for 5 "the user's text to come back" clipboard_is "$1"
}

# stop_and_check HOW TEXT: the manager got TEXT once within 3 s of HOW.
handed_over_within_3s() {
  local started=$1 text=$2 how=$3 end
  for _ in $(seq 1 60); do saved "$text" && break; sleep 0.05; done
  end=$(now_ms)
  saved "$text" || fail "$how: the manager got no SAVE_TARGETS for '$text': $(cat "$saves")"
  [ $((end - started)) -le 3000 ] || fail "$how: the hand-over came $((end - started)) ms after"
  echo "$how: handed over within $((end - started)) ms"
}

# --- Restart -----------------------------------------------------------------
start_program
own_user_text "kept across Restart"
echo "restart marker" >>"$log"
started=$(now_ms)
press Restart
handed_over_within_3s "$started" "kept across Restart" Restart
wait_for_setup
wait_for 10 "the hotkey listener" logged "Hotkey listener listening"
clipboard_is "kept across Restart" || fail "the clipboard lost its text at Restart"

# --- SIGTERM -----------------------------------------------------------------
own_user_text "kept after SIGTERM"
started=$(now_ms)
kill -TERM "$pid"
handed_over_within_3s "$started" "kept after SIGTERM" SIGTERM
for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 3 s after SIGTERM"
wait "$pid"
pid=
clipboard_is "kept after SIGTERM" || fail "the clipboard lost its text at SIGTERM"

# --- Quit --------------------------------------------------------------------
rm -f "$log"
start_program
own_user_text "kept after Quit"
started=$(now_ms)
press Quit
handed_over_within_3s "$started" "kept after Quit" Quit
for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 3 s after Quit"
wait "$pid"
pid=
clipboard_is "kept after Quit" || fail "the clipboard lost its text at Quit"
[ "$(wc -l <"$saves")" -eq 3 ] || fail "expected one SAVE_TARGETS per stop: $(cat "$saves")"
echo ok

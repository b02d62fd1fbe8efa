#!/usr/bin/env bash
# The real program with up to 64 calls hanging at a loopback server that takes
# the connections and never answers, 32 started by an action's hotkey and the
# rest by the panel's button: Quit from the status menu, and SIGTERM, each end the
# program and every process of its family (WebKit's included) within 3 s,
# with each call given up and nothing answered or recorded after the stop;
# Restart with the calls in flight brings the program back within 3 s.
set -u
source "$(dirname "$0")/real_program.sh"
source "$(dirname "$0")/desktop_session.sh"
command -v gdbus >/dev/null || { echo "needs gdbus"; exit 77; }
source "$(dirname "$0")/hung_calls.sh"

half=32
budget_ms=3000

# Starts the program and puts 64 calls in flight at the silent server.
start_with_hung_calls() {
  start_program
  local before
  before=$(connections)
  wait_for_main_page
  for _ in $(seq 1 "$half"); do
    xdotool key --clearmodifiers super+ctrl+alt+h
    sleep 0.35  # past the hotkey service's gap between two runs
  done
  wait_for 30 "the hotkeys' calls at the server" reached $((before + half))

  xdotool windowactivate "$main" 2>/dev/null
  local button="Hung Rewrite: Run and copy to clipboard" at
  at=$("$python" "$here/page_element.py" 30 "click:$button") || fail "cannot click the panel's button: $at"
  read -r x y < <(echo "$at" | sed -E 's/.* at ([0-9]+),([0-9]+)$/\1 \2/')
  # Clicked until the page has started its half, for at most 20 s. Some
  # runs the panel took only the first click of a series (not understood
  # yet); one page call is the least accepted.
  xdotool mousemove "$x" "$y" click --repeat $((half - 1)) --delay 120 1
  local end=$((SECONDS + 20))
  until reached $((before + 2 * half)) || [ "$SECONDS" -ge "$end" ]; do
    xdotool mousemove "$x" "$y" click 1 2>/dev/null
    sleep 0.15
  done
  reached $((before + half + 1)) || fail "no call from the page reached the server"
  calls=$(($(connections) - before))
  echo "$calls calls in flight"
  if [ "$calls" -lt $((2 * half)) ]; then
    # Where the clicks went, for the day this is seen again.
    local under active
    under=$(xdotool getmouselocation --shell 2>&1 | sed -n 's/^WINDOW=//p')
    active=$(xdotool getactivewindow 2>&1)
    echo "the page started $((calls - half)) of its $half calls; the clicks went to $x,$y," \
      "over the window $under '$(xdotool getwindowname "$under" 2>&1)'; the active window: $active" \
      "'$(xdotool getwindowname "$active" 2>&1)', the main window: $main"
  fi
  sleep 1  # the calls wait inside the exchange, not in its setup
  members=$(family)
  [ "$(echo "$members" | wc -l)" -ge 2 ] || fail "no web process beside the program: $members"
}

# Marks the log where the stop begins. On a busy machine putting the calls
# in flight can take longer than their 60 s time-out: the first ones have
# failed by then, and only those still waiting are the stop's to give up.
mark_stop() { echo "stop marker" >>"$log"; }
after_stop() { sed -n '/^stop marker$/,$p' "$log"; }

# After the stop: the family gone within the budget, every call still
# waiting given up and none answered or recorded.
check_stop() {
  local how=$1 began=$2 members=$3 took
  took=$("$python" "$here/family_end.py" "$began" $members)
  echo "$how: the process family of $(echo $members | wc -w) ended after $took ms"
  [ "$took" != running ] || fail "$how: still running after 10 s: $(ps -o pid=,comm= -p "$(echo $members | tr ' ' ,)")"
  [ "$took" -le "$budget_ms" ] || fail "$how: the program took $took ms to end"
  wait "$pid"
  local code=$?
  pid=
  [ "$code" -eq 0 ] || fail "$how: the program ended with $code"
  logged "Work still running at the exit" && fail "$how: a call was left running at the exit"
  local given_up waiting=$((calls - $(logged_times "request failed: Operation timed out")))
  given_up=$(after_stop | grep -cF "ended by the program's stop")
  [ "$waiting" -ge "$half" ] || fail "$how: only $waiting of $calls calls were still waiting at the stop"
  [ "$given_up" -eq "$waiting" ] || fail "$how: $given_up of the $waiting calls waiting were given up"
  after_stop | grep -qF "Action hung_rewrite failed" && fail "$how: a hotkey run reported its failure after the stop"
  logged "executed successfully" && fail "$how: a run was answered"
  return 0
}

# --- Quit from the status menu ------------------------------------------------
start_with_hung_calls
id=$(item_id Quit)
mark_stop
began=$(now_ms)
menu Event "$id" clicked '<0>' 0 >/dev/null || fail "pressing Quit failed"
check_stop Quit "$began" "$members"

# --- SIGTERM ----------------------------------------------------------------------
start_with_hung_calls
mark_stop
began=$(now_ms)
kill -TERM "$pid"
check_stop SIGTERM "$began" "$members"

# --- Restart: the new image is up without waiting for the calls --------------------
start_with_hung_calls
echo "restart marker" >>"$log"
id=$(item_id Restart)
began=$(now_ms)
menu Event "$id" clicked '<0>' 0 >/dev/null || fail "pressing Restart failed"
fresh_log() { ! grep -q '^restart marker$' "$log" && grep -q '=== Korvala 0.3.0 starting ===' "$log"; }
wait_for 10 "the restarted program's start" fresh_log
took=$(($(now_ms) - began))
echo "Restart: the new image started in $took ms"
[ "$took" -le "$budget_ms" ] || fail "Restart took $took ms"
wait_for 60 "the restarted program's setup" logged "setup done"
stop_cleanly
echo ok

#!/usr/bin/env bash
# The real program with 32 panel runs of a text action ("Run and copy to
# clipboard") hanging at a loopback server that never answers: once every
# run has got its time-out error, the action's hotkey is pressed a few times,
# and the program must still run 40 s later. Twice, each with a fresh start.
# The replies to such long calls (60 s, the providers' time-out) used to
# outlive the script context WebKit answers with, which later crashed the
# program (shorter calls less often).
set -u
source "$(dirname "$0")/real_program.sh"
source "$(dirname "$0")/desktop_session.sh"
source "$(dirname "$0")/hung_calls.sh"

runs=32
button="Hung Rewrite: Run and copy to clipboard"

failed_calls() { grep -c 'request failed: Operation timed out' "$log" 2>/dev/null; }

round() {
  start_program
  wait_for_main_page
  local before at x y calls end
  before=$(connections)
  xdotool windowactivate "$main" 2>/dev/null
  at=$("$python" "$here/page_element.py" 30 "click:$button") || fail "cannot click the panel's button: $at"
  read -r x y < <(echo "$at" | sed -E 's/.* at ([0-9]+),([0-9]+)$/\1 \2/')
  xdotool mousemove "$x" "$y" click --repeat $((runs - 1)) --delay 120 1
  end=$((SECONDS + 20))
  until reached $((before + runs)) || [ "$SECONDS" -ge "$end" ]; do
    xdotool mousemove "$x" "$y" click 1 2>/dev/null
    sleep 0.15
  done
  calls=$(($(connections) - before))
  [ "$calls" -ge $((runs / 2)) ] || fail "only $calls of the panel's runs reached the server"
  echo "$1: $calls panel runs in flight"

  all_failed() { [ "$(failed_calls)" -ge "$calls" ]; }
  wait_for 150 "the runs' time-out errors" all_failed
  sleep 1
  before=$(connections)
  for _ in 1 2 3 4; do
    xdotool key --clearmodifiers super+ctrl+alt+h
    sleep 0.5  # past the hotkey service's gap between two runs
  done
  wait_for 10 "the hotkey's runs at the server" reached $((before + 1))

  end=$((SECONDS + 40))
  while [ "$SECONDS" -lt "$end" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      local code=$?
      pid=
      fail "$1: the program ended with $code $((40 - (end - SECONDS))) s after the hotkeys"
    fi
    sleep 0.5
  done
  echo "$1: alive 40 s after the hotkeys"
  stop_cleanly
}

round first
round second
echo ok

#!/usr/bin/env bash
# A save's leftover temporary file is removed by the instance that holds the
# single-instance guard when it starts; a second launch that hands over leaves
# the running instance's files alone.
set -u
source "$(dirname "$0")/real_program.sh"
leftover=$home/.korvala/.settings.json.0b7e9d2c-5a41-4f3e-9c1d-2e8f6a7b3c90.tmp

start() {
  rm -f "$log"  # the previous run's "setup done" must not count
  HOME=$home "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  wait_for_setup
}
stop() {
  kill -TERM "$pid"
  wait "$pid"
  pid=
}

start
echo partial >"$leftover"
HOME=$home timeout 20 "$exe" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second launch ended with $code"
[ -f "$leftover" ] || fail "the second launch removed the running instance's temporary file"
stop

start
[ -f "$leftover" ] && fail "the leftover temporary file is still there"
grep -qF "Removed leftover temporary file $leftover" "$log" || fail "no log line for the removal"
stop
echo ok

#!/usr/bin/env bash
# A save's leftover temporary file is removed by the instance that holds the
# single-instance guard when it starts; a second launch that hands over leaves
# the running instance's files alone.
set -u
exe=$1
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "needs an X server and a session bus"; exit 77
fi
home=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
log=$home/.korvala/app.log
fail() { echo "FAIL: $*"; [ -f "$log" ] && cat "$log"; exit 1; }
leftover=$home/.korvala/.settings.json.0b7e9d2c-5a41-4f3e-9c1d-2e8f6a7b3c90.tmp

start() {
  rm -f "$log"  # the previous run's "setup done" must not count
  HOME=$home "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 150); do
    grep -q 'setup done' "$log" 2>/dev/null && return
    kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$home/out.txt")"
    sleep 0.2
  done
  fail "setup did not finish"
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

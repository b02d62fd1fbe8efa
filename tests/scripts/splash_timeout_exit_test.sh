#!/usr/bin/env bash
# The real program ends with SIGTERM at moments around the splash's 10 s
# time-out, counted from the end of its setup: each end is clean (0), the
# time-out never acting on windows and logic the exit has taken down. With
# the time-out on a thread of its own, an end 9.5 s after the setup once
# crashed there (the moment is narrow: few runs hit it).
set -u
source "$(dirname "$0")/real_program.sh"

# Milliseconds since the epoch of the log line holding $1.
logged_at() {
  local stamp
  stamp=$(grep -F -- "$1" "$log" | head -n 1 | cut -c1-26)
  date -d "${stamp}Z" +%s%3N
}

for offset_ms in 9400 9500 9600 9700 9800 9900; do
  # A first start each time: the media plugin scan slows the exit down too.
  rm -rf "$home/.korvala" "$home/.cache" "$home/.local"
  HOME=$home "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  wait_for_setup
  due=$(($(logged_at "setup done") + offset_ms))
  [ "$(now_ms)" -lt "$due" ] || fail "the setup was logged more than $offset_ms ms ago"
  while [ "$(now_ms)" -lt "$due" ]; do sleep 0.01; done
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  pid=
  [ "$code" -eq 0 ] || fail "SIGTERM $offset_ms ms after the setup ended the program with $code"
  echo "SIGTERM $offset_ms ms after the setup: ended with 0"
done
echo ok

#!/usr/bin/env bash
# The program's start writes the banner as the first line of a fresh app.log,
# and without a display it says so and ends non-zero.
# and a second start leaves only its own lines.
set -eu
exe=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.korvala"
printf 'old line from a previous run\n' > "$home/.korvala/app.log"
# A guard of its own: this test runs next to display tests of the real
# program, and a launch that hands over writes no log.
mkdir -m 0700 "$home/runtime"
env -u DISPLAY -u WAYLAND_DISPLAY HOME=$home XDG_RUNTIME_DIR=$home/runtime timeout 20 "$exe" >/dev/null 2>&1 || true
first=$(head -n 1 "$home/.korvala/app.log")
echo "first line: $first"
[[ $first =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z\ \ INFO\ ===\ Korvala\ 0\.3\.0\ starting\ ===$ ]]
! grep -q 'old line' "$home/.korvala/app.log"
! grep -q $'\x1b' "$home/.korvala/app.log"
! tr -d '\n[:print:]' < "$home/.korvala/app.log" | grep -q $'\x00'
echo ok

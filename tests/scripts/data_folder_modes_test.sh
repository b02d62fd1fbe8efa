#!/usr/bin/env bash
# app.log holds parts of providers' replies, which can echo the clipboard: the
# program makes it readable by the user alone, and the data folder too when
# it creates it, whatever the umask; an existing log is tightened at start,
# an existing folder that others cannot write is left as the user set it.
# Runs without a display: the program opens its log before it needs one.
set -u
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
n=0
# Each case: the umask, and whether the data folder and app.log exist before.
for each in "022 new" "000 new" "022 existing" "000 existing"; do
  read -r mask before <<<"$each"
  n=$((n + 1))
  home=$work/home-$n
  mkdir -p "$home" && mkdir -m 0700 "$home/runtime"
  if [ "$before" = existing ]; then
    mkdir -m 0755 "$home/.korvala"
    printf 'old line\n' >"$home/.korvala/app.log"
    chmod 0644 "$home/.korvala/app.log"
  fi
  (umask "$mask"; env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    timeout 20 "$exe" >/dev/null 2>&1)
  what="umask $mask, $before data folder"
  grep -q '=== Korvala 0.3.0 starting ===' "$home/.korvala/app.log" 2>/dev/null || fail "$what: no log written"
  [ "$(stat -c %a "$home/.korvala/app.log")" = 600 ] || fail "$what: app.log is $(stat -c %a "$home/.korvala/app.log")"
  folder_mode=$(stat -c %a "$home/.korvala")
  if [ "$before" = new ]; then
    [ "$folder_mode" = 700 ] || fail "$what: the data folder was created $folder_mode"
  else
    [ "$folder_mode" = 755 ] || fail "$what: the existing data folder was changed to $folder_mode"
  fi
done
echo ok

#!/usr/bin/env bash
# The data folder, app.log and instance.lock as another local user ("nobody")
# can leave them when HOME is in a shared folder, and as older versions left
# them:
#  - another user's data folder (or their link in its place) is refused on
#    stderr with a non-zero exit, and nothing in it is touched;
#  - the user's own folder that others can write is tightened to 0700, with
#    a warning in app.log;
#  - an app.log that is not a regular file of the user's own (a FIFO, a link,
#    a second name of a file, another user's file, a folder) is replaced and
#    the start goes on; the file it pointed at is not written;
#  - an instance.lock that is not a regular file of the user's own refuses
#    the start, leaving app.log alone; a folder where no lock file can be
#    made still starts, without the lock, and says so.
# Runs without a display: all of it is decided before one is needed.
set -u
exe=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root to act as another user"; exit 77; }
command -v setpriv >/dev/null || { echo "needs setpriv"; exit 77; }
id nobody >/dev/null 2>&1 || { echo "needs the user nobody"; exit 77; }

work=$(mktemp -d)
chmod 711 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/err" 2>/dev/null | tail -5; exit 1; }
as_other() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
n=0

# run <home> [runner...]: the program, as root unless a runner says otherwise;
# sets $code and $took (seconds), stderr in $work/err.
run() {
  local home=$1
  shift
  local runtime=$work/runtime-$n
  mkdir -p "$runtime" && chmod 700 "$runtime"
  [ $# -gt 0 ] && chown nobody:nogroup "$runtime"
  local start=$SECONDS
  # A start takes about 4 s beside 24 busy loops: the bounds only tell a
  # hang (a FIFO's open waits for ever) from a slow machine.
  "$@" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_RUNTIME_DIR="$runtime" timeout 120 "$exe" \
    >/dev/null 2>"$work/err"
  code=$?
  took=$((SECONDS - start))
}
# A home with a private data folder and a file of the user's own beside it.
fresh_home() {
  n=$((n + 1))
  home=$work/home-$n
  data=$home/.korvala
  mkdir -p "$data" && chmod 700 "$data"
  echo 'my notes' >"$home/notes.txt"
}
listing() { ls -laR --time-style=full-iso "$1" | grep -v ' \.\.$'; }
refused() {
  [ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "$1: ended with $code, want a refusal"
  grep -qF "$2" "$work/err" || fail "$1: stderr does not say '$2': $(cat "$work/err")"
}
started() {
  grep -q '=== Korvala 0.3.0 starting ===' "$1" 2>/dev/null || fail "$2: no start in the log"
  [ "$took" -lt 60 ] || fail "$2: the start took $took s"
}
log_is_ours() {
  local log=$1 what=$2
  [ -f "$log" ] && [ ! -L "$log" ] || fail "$what: app.log is not a regular file"
  [ "$(stat -c '%u %a %h' "$log")" = "0 600 1" ] || fail "$what: app.log is $(stat -c '%U %a, %h names' "$log")"
}

# 1. HOME is a shared sticky folder in which the other user made the data
#    folder first, open to all, with a log and a lock of theirs; or put a
#    link of theirs there, to a folder of ours.
for kind in folder link; do
  n=$((n + 1))
  shared=$work/shared-$n
  mkdir -m 1777 "$shared" && chmod 1777 "$shared"
  mkdir -m 0700 "$work/mine-$n"
  if [ "$kind" = folder ]; then
    as_other sh -c "umask 0; mkdir '$shared/.korvala' && echo 'their log' >'$shared/.korvala/app.log' &&
      : >'$shared/.korvala/instance.lock'"
    seen=$shared/.korvala
  else
    as_other ln -s "$work/mine-$n" "$shared/.korvala"
    seen=$work/mine-$n
  fi
  before=$(listing "$seen")
  run "$shared"
  refused "another user's data $kind" "belongs to another user"
  grep -qF "$shared/.korvala" "$work/err" || fail "the refusal does not name the folder: $(cat "$work/err")"
  [ "$(listing "$seen")" = "$before" ] || fail "another user's data $kind was touched: $(listing "$seen")"
done
[ "$(cat "$work/shared-1/.korvala/app.log")" = 'their log' ] || fail "their log was written"

# 2. The user's own folder that others can write, as the umask made it.
for mode in 0777 0775 0703; do
  n=$((n + 1))
  home=$work/home-$n
  mkdir -p "$home" && mkdir -m "$mode" "$home/.korvala" && chmod "$mode" "$home/.korvala"
  run "$home"
  started "$home/.korvala/app.log" "a folder of mode $mode"
  [ "$(stat -c %a "$home/.korvala")" = 700 ] || fail "a folder of mode $mode is now $(stat -c %a "$home/.korvala")"
  grep -E ' WARN The data folder .* could be written by others \(mode '"${mode#0}"'\); tightened to 700$' \
    "$home/.korvala/app.log" >/dev/null || fail "no warning for mode $mode: $(cat "$home/.korvala/app.log")"
done

# 3. app.log that is not a regular file of the user's own.
for kind in fifo link hardlink theirs folder; do
  fresh_home
  log=$data/app.log
  case $kind in
    fifo) mkfifo "$log" ;;
    link) ln -s ../notes.txt "$log" ;;
    hardlink) ln "$home/notes.txt" "$log" ;;
    theirs) echo 'their log' >"$log" && chmod 666 "$log" && chown nobody:nogroup "$log" ;;
    folder) mkdir "$log" && echo 'kept' >"$log/inside" ;;
  esac
  run "$home"
  started "$log" "app.log as a $kind"
  log_is_ours "$log" "app.log as a $kind"
  grep -qF " WARN $log was not a regular file of this user's own; replaced it" "$log" ||
    fail "app.log as a $kind: no warning: $(cat "$log")"
  [ "$(cat "$home/notes.txt")" = 'my notes' ] || fail "app.log as a $kind: notes.txt was written"
  grep -q 'their log' "$log" && fail "app.log as a $kind: the other user's lines are in the log"
  if [ "$kind" = folder ]; then
    [ "$(cat "$data"/app.log.unusable-*/inside)" = kept ] || fail "the folder in app.log's place was not kept aside"
  fi
done

# 4. instance.lock that is not a regular file of the user's own.
for kind in folder link theirs fifo; do
  fresh_home
  lock=$data/instance.lock
  printf 'old line\n' >"$data/app.log" && chmod 600 "$data/app.log"
  case $kind in
    folder) mkdir "$lock" ;;
    link) ln -s ../notes.txt "$lock" ;;
    theirs) : >"$lock" && chown nobody:nogroup "$lock" ;;
    fifo) mkfifo "$lock" ;;
  esac
  before=$(listing "$data")
  run "$home"
  refused "instance.lock as a $kind" "$lock cannot be used"
  [ "$took" -lt 60 ] || fail "instance.lock as a $kind: the refusal took $took s"
  [ "$(listing "$data")" = "$before" ] || fail "instance.lock as a $kind: the data folder changed"
  [ "$(cat "$data/app.log")" = 'old line' ] || fail "instance.lock as a $kind: app.log changed"
  [ "$(cat "$home/notes.txt")" = 'my notes' ] || fail "instance.lock as a $kind: notes.txt changed"
done

# 5. A data folder where no file can be made (read-only for its owner, who
#    is not root here) still starts, without the lock, and says so.
n=$((n + 1))
home=$work/home-$n
mkdir -p "$home/.korvala"
: >"$home/.korvala/app.log"
chmod 600 "$home/.korvala/app.log"
chown -R nobody:nogroup "$home"
chmod 500 "$home/.korvala"
run "$home" setpriv --reuid=nobody --regid=nogroup --clear-groups
started "$home/.korvala/app.log" "a read-only data folder"
grep -q " WARN The data folder's lock could not be taken: .*; running without it" "$home/.korvala/app.log" ||
  fail "a read-only data folder: no warning: $(cat "$home/.korvala/app.log")"
[ -e "$home/.korvala/instance.lock" ] && fail "a lock file was made in a read-only folder"
echo ok

#!/usr/bin/env bash
# The single-instance guard of the real program, with another local user
# played by "nobody":
#  - a second launch hands over and leaves the running instance's app.log as
#    it was;
#  - the other user can neither reach the guard (1,000 connections to its
#    file and 1,000 to the abstract name "<app-id>-<uid>" leave no trace in
#    app.log) nor take it over by binding that name first;
#  - a socket file left by a killed instance does not stop the next start;
#  - without $XDG_RUNTIME_DIR the guard lives in a 0700 folder of ours in the
#    temp folder; a folder of that name that belongs to the other user is not
#    used: the program says so in app.log and runs without the guard;
#  - whatever the runtime folder, one process works on a data folder: a
#    launch that cannot hand over ends non-zero and leaves its files alone.
set -u
exe=$1
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "needs an X server and a session bus"; exit 77
fi
[ "$(id -u)" -eq 0 ] || { echo "needs root to act as another user"; exit 77; }
command -v setpriv >/dev/null && [ -x /usr/bin/python3 ] || { echo "needs setpriv and python3"; exit 77; }
id nobody >/dev/null 2>&1 || { echo "needs the user nobody"; exit 77; }

app_id=app.korvala.desktop
work=$(mktemp -d)
chmod 711 "$work"  # the other user may run the helper below, nothing more
home=$work/home
runtime=$work/runtime
temp=$work/tmp
mkdir -p "$home" && mkdir -m 0700 "$runtime" && mkdir -m 1777 "$temp"
log=$home/.korvala/app.log
pids=()
squatter=
cleanup() {
  for p in "${pids[@]}" $squatter; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$log" ] && cat "$log"; exit 1; }

cat >"$work/other_user.py" <<'EOF'
import os, socket, sys

def address(text):
    return "\0" + text[1:] if text.startswith("@") else text

what = sys.argv[1]
if what == "hold":  # bind a name first and answer every caller
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(address(sys.argv[2]))
    server.listen(64)
    print("ready", flush=True)
    while True:
        server.accept()[0].close()
elif what == "flood":  # connect again and again; prints how many got through
    reached = 0
    for target in sys.argv[3:]:
        for _ in range(int(sys.argv[2])):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                client.connect(address(target))
                reached += 1
            except OSError:
                pass
            client.close()
    print(reached)
elif what == "mkdir":
    os.mkdir(sys.argv[2], 0o700)
EOF
chmod 644 "$work/other_user.py"
as_other_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 "$work/other_user.py")

# Starts the program in the background with the given environment and waits
# for its setup; the process id lands in $pid.
start() {
  rm -f "$log"
  env "$@" HOME="$home" "$exe" >"$work/out.txt" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 150); do
    grep -q 'setup done' "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/out.txt")"
    sleep 0.2
  done
  fail "setup did not finish"
}

stop() {
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# A second launch with the given environment must hand over: end with 0 at
# once and leave the first instance running.
hands_over() {
  env "$@" HOME="$home" timeout 20 "$exe" >/dev/null 2>&1
  local code=$?
  [ "$code" -eq 0 ] || fail "a second launch ended with $code instead of handing over"
  kill -0 "$pid" 2>/dev/null || fail "the first instance ended on a second launch"
}

uid=$(id -u)
socket_file=$runtime/$app_id.socket

# 1. A second launch leaves the running instance's log alone.
start XDG_RUNTIME_DIR="$runtime"
[ -S "$socket_file" ] || fail "no socket file in XDG_RUNTIME_DIR: $(ls -la "$runtime")"
cp "$log" "$work/log.before"
hands_over XDG_RUNTIME_DIR="$runtime"
size=$(stat -c %s "$work/log.before")
cmp -s -n "$size" "$work/log.before" "$log" || fail "a second launch changed the running instance's app.log"
head -n 1 "$log" | grep -q '=== Korvala 0.3.0 starting ===' || fail "the banner is no longer the first line"

# 2. The other user cannot reach the guard, by the socket file or by the
#    abstract name an older build listened on.
reached=$("${as_other_user[@]}" flood 1000 "$socket_file")
[ "$reached" -eq 0 ] || fail "the other user reached the guard's socket file $reached times"
"${as_other_user[@]}" flood 1000 "@$app_id-$uid" >/dev/null
sleep 0.5
refused=$(grep -c 'another user' "$log")
[ "$refused" -le 1 ] || fail "app.log holds $refused lines about the other user's connections"
stop

# 3. The other user binds the abstract name first: the guard still holds.
"${as_other_user[@]}" hold "@$app_id-$uid" >"$work/hold.txt" &
squatter=$!
for _ in $(seq 1 50); do grep -q ready "$work/hold.txt" && break; sleep 0.1; done
start XDG_RUNTIME_DIR="$runtime"
grep -q 'without the guard' "$log" && fail "the other user's name disabled the guard"
hands_over XDG_RUNTIME_DIR="$runtime"
kill -9 "$squatter"; wait "$squatter" 2>/dev/null; squatter=

# 4. A killed instance leaves its socket file; the next start takes over.
kill -9 "$pid"; wait "$pid" 2>/dev/null
[ -S "$socket_file" ] || fail "the killed instance left no socket file (test premise)"
start XDG_RUNTIME_DIR="$runtime"
grep -q 'without the guard' "$log" && fail "a stale socket file disabled the guard"
hands_over XDG_RUNTIME_DIR="$runtime"
stop

# 5. Without XDG_RUNTIME_DIR: a 0700 folder of ours in the temp folder.
folder=$temp/$app_id-$uid
start -u XDG_RUNTIME_DIR TMPDIR="$temp"
[ "$(stat -c '%u %a' "$folder" 2>/dev/null)" = "$uid 700" ] || fail "fallback folder: $(ls -la "$temp")"
[ -S "$folder/$app_id.socket" ] || fail "no socket file in the fallback folder: $(ls -la "$folder")"
hands_over -u XDG_RUNTIME_DIR TMPDIR="$temp"
stop
rm -rf "$folder"

# 6. The other user made that folder first: not used, said in app.log.
"${as_other_user[@]}" mkdir "$folder"
start -u XDG_RUNTIME_DIR TMPDIR="$temp"
grep -E ' ERROR .*'"$folder" "$log" | grep -q 'without the guard' || fail "no error about the other user's folder"
[ -e "$folder/$app_id.socket" ] && fail "the program used the other user's folder"
stop

# 7. Launches that cannot hand over (another runtime folder; none, with the
#    guard's fallback folder squatted as in 6) find the data folder taken:
#    they say so on stderr and end non-zero, leaving app.log and the data
#    files alone. The running instance's web processes do not hold the lock.
data=$home/.korvala
start XDG_RUNTIME_DIR="$runtime"
leftover=$data/.settings.json.0b7e9d2c-5a41-4f3e-9c1d-2e8f6a7b3c90.tmp
echo partial >"$leftover"
mkdir -m 0700 "$work/runtime2"
listing() { ls -la --time-style=full-iso "$data" | grep -v ' app\.log$'; }
for second in "XDG_RUNTIME_DIR=$work/runtime2" "-u XDG_RUNTIME_DIR TMPDIR=$temp"; do
  cp "$log" "$work/log.before"
  listing >"$work/files.before"
  # shellcheck disable=SC2086
  env $second HOME="$home" timeout 20 "$exe" >/dev/null 2>"$work/second.err"
  code=$?
  [ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "a launch with $second ended with $code"
  grep -qF "$data" "$work/second.err" || fail "a launch with $second said: $(cat "$work/second.err")"
  kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
  size=$(stat -c %s "$work/log.before")
  cmp -s -n "$size" "$work/log.before" "$log" || fail "a launch with $second changed app.log"
  [ "$(grep -c '=== Korvala' "$log")" -eq 1 ] || fail "a launch with $second wrote to app.log"
  listing | diff "$work/files.before" - >/dev/null || fail "a launch with $second touched the data files"
done
[ -f "$leftover" ] || fail "a refused launch removed the running instance's temporary file"
for child in $(ps --ppid "$pid" -o pid=); do
  for fd in /proc/"$child"/fd/*; do
    case "$(readlink "$fd")" in "$data"/*) fail "child $child holds $(readlink "$fd")" ;; esac
  done
done
stop
echo ok

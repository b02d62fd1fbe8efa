# Sourced by the scripts that run the real program ($1) on the test's X server
# and session bus, with a temporary HOME that goes when the script ends.
exe=$1
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "needs an X server and a session bus"; exit 77
fi
# This session's accessibility bus, for the program and the tests that read
# its page: libatspi prefers the bus announced on the display's root window,
# which a program of an earlier test (on another session bus) may have left
# there, gone.
if address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress 2>/dev/null) && [ -n "${address//[[:space:]]/}" ]; then
  export AT_SPI_BUS_ADDRESS=${address//[[:space:]]/}
fi
home=$(mktemp -d)
# A runtime folder of the test's own, where the program keeps its
# single-instance guard: in the shared one, a program of another test (or the
# user's own) would take this start over, and it would end at once.
export XDG_RUNTIME_DIR=$home/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
log=$home/.korvala/app.log
fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && cat "$log"
  # What the program and WebKit's processes were doing, and what they printed.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    echo "--- processes"
    ps -o pid,stat,wchan:20,etime,time,args -p "$(family | paste -sd, -)" 2>/dev/null
  fi
  [ -s "$home/out.txt" ] && { echo "--- output"; tail -n 40 "$home/out.txt"; }
  if [ -n "${KORVALA_TEST_STACKS:-}" ] && [ -n "$pid" ] && command -v gdb >/dev/null; then
    for p in $(family); do
      echo "--- stacks of $p"
      timeout 60 gdb -q -batch -p "$p" -ex 'thread apply all bt 8' 2>/dev/null | grep -E '^(Thread|#)' | cut -c1-200
    done
  fi
  exit 1
}

# Until the log of the program started as $pid says setup is done. A line
# "restart marker" appended to the log holds the wait until a restart has
# begun a fresh log.
wait_for_setup() {
  for _ in $(seq 1 150); do
    grep -q 'setup done' "$log" 2>/dev/null && ! grep -q '^restart marker$' "$log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$home/out.txt")"
    sleep 0.2
  done
  fail "setup did not finish"
}

# The status item's menu over D-Bus: menu METHOD ARGS..., press LABEL.
menu() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$pid-1" --object-path /MenuBar \
    --method "com.canonical.dbusmenu.$1" -- "${@:2}"
}

# The id of the menu item labelled $1, from the menu's layout.
item_id() {
  local layout id
  for _ in $(seq 1 50); do
    layout=$(menu GetLayout 0 -1 '[]' 2>/dev/null) && break
    sleep 0.2
  done
  id=$(printf '%s' "$layout" | grep -oE "\(([0-9]+), \{[^}]*'label': <'$1'>" | grep -oE '^\([0-9]+' | tr -d '(')
  [ -n "$id" ] || fail "no menu item '$1' in the layout: $layout"
  echo "$id"
}

press() {
  menu Event "$(item_id "$1")" clicked '<0>' 0 >/dev/null || fail "pressing $1 failed"
}

# The program and the processes it started (WebKit's web and network processes).
family() {
  local queue=("$pid") p
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$p"
    queue+=($(pgrep -P "$p"))
  done
}

now_ms() { date +%s%3N; }
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
# wait_for SECONDS WHAT COMMAND...: polls every 0.1 s.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && fail "the program ended while waiting for $what: $(tail -n 20 "$home/out.txt" 2>/dev/null)"
    [ "$SECONDS" -ge "$end" ] && fail "timed out waiting for $what"
    sleep 0.1
  done
}
logged_times() { grep -cF -- "$1" "$log" 2>/dev/null; }

# SIGTERM must end the program as a clean exit.
stop_cleanly() {
  kill -TERM "$pid"
  wait "$pid"
  local code=$?
  pid=
  [ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
}

# Sourced by the scripts that run the real program ($1) on the test's X server
# and session bus, with a temporary HOME that goes when the script ends.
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

#!/usr/bin/env bash
# Presses the status item's menu items over D-Bus on the real program:
# Restart brings the program back (same process id after the re-exec, a fresh
# log, still the single instance), five restarts leave neither a zombie of the
# old web processes nor a descriptor carried over, and Quit ends it with 0
# after stopping each service once.
set -u
source "$(dirname "$0")/real_program.sh"
command -v gdbus >/dev/null || { echo "needs gdbus"; exit 77; }

HOME=$home "$exe" >"$home/out.txt" 2>&1 &
pid=$!
wait_for_setup

labels=$(menu GetLayout 0 -1 '[]' | grep -oE "'label': <'[^']*'>" | sed -E "s/'label': <'([^']*)'>/\1/" | tr '\n' ' ')
[ "$labels" = "Show Restart Quit " ] || fail "menu items: $labels"

# The web engine opens files of the process's own /proc entry when it first
# samples its memory, at a time of its choosing: those are not carried over.
count_fds() {
  local n=0 f
  for f in "/proc/$pid/fd/"*; do
    case "$(readlink "$f")" in "/proc/$pid/"*) ;; *) n=$((n + 1)) ;; esac
  done
  echo "$n"
}
fds_at_start=$(count_fds)

# Restart: the services stop, the program runs again in the same process
# (the re-exec keeps the id) with a fresh log.
echo "restart marker" >>"$log"
press Restart
wait_for_setup
kill -0 "$pid" 2>/dev/null || fail "the program did not come back after Restart"
n=$(grep -c '=== Korvala 0.3.0 starting ===' "$log")
[ "$n" -eq 1 ] || fail "the restarted program's log holds $n start banners"

# Still the single instance: a second launch hands over and ends with 0.
HOME=$home timeout 20 "$exe" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second launch after Restart ended with $code"
kill -0 "$pid" 2>/dev/null || fail "the restarted instance ended on a second launch"
# The restarted image holds the data folder's lock again: a launch with a
# runtime folder of its own cannot run on the same data folder.
mkdir -m 0700 "$home/runtime2"
HOME=$home XDG_RUNTIME_DIR=$home/runtime2 timeout 20 "$exe" >/dev/null 2>&1
code=$?
[ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "a launch with another runtime folder after Restart ended with $code"
kill -0 "$pid" 2>/dev/null || fail "the restarted instance ended on a launch with another runtime folder"

# Four more restarts. The old web processes end when their sockets close at
# the exec; the restarted program reaps them.
for _ in 2 3 4 5; do
  echo "restart marker" >>"$log"
  press Restart
  wait_for_setup
done
for _ in $(seq 1 50); do
  zombies=$(ps --ppid "$pid" -o stat= | grep -c '^Z')
  [ "$zombies" -eq 0 ] && break
  sleep 0.2
done
[ "$zombies" -eq 0 ] || fail "$zombies zombies after five restarts: $(ps --ppid "$pid" -o pid=,stat=,comm=)"
fds=$(count_fds)
echo "descriptors: $fds_at_start at the start, $fds after five restarts"
[ "$fds" -le "$fds_at_start" ] || fail "$fds descriptors after five restarts, $fds_at_start at the start: $(ls -l "/proc/$pid/fd")"

# Quit ends the program with 0 and stops the services first.
press Quit
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program still runs after Quit"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || fail "Quit ended the program with $code"
grep -q 'HotkeyService stopped' "$log" || fail "Quit did not stop the hotkey service"
for service in HotkeyService ClipboardMonitor; do
  n=$(grep -c "$service stopped" "$log")
  [ "$n" -eq 1 ] || fail "Quit stopped $service $n times"
done
echo ok

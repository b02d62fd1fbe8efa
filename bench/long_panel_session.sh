#!/usr/bin/env bash
# Long panel session: the real program on a desktop (openbox, mousepad), with
# no preload library, recording from a private PulseAudio fed with speech to
# the loopback speech server, COUNT times in one session: the panel's "Start
# Recording", SPEAK seconds of speech, "Stop Recording" (both by their
# accessible action), then the request at the server and the page idle again
# (its microphone button back) before the next. Every HOTKEY_EVERY-th
# recording is a hotkey dictation instead (0: none). At the end it prints how
# many recordings reached the server, whether the program is alive, its
# threads, descriptors and resident memory, and any crash it left.
#
# Crashes: with `ulimit -c unlimited` and a core_pattern that writes a file
# (no "|handler"), the program runs in its own folder under KEEP and a core it
# leaves there (a few hundred MB) is read with gdb at the end (JavaScriptCore
# handles SIGSEGV first; a fault that is not its own still dumps core). Where
# core_pattern pipes to a handler (which may be missing, and cannot be changed
# from a container), or with CRASH=gdb, the program runs under `gdb -batch`
# instead, which prints the backtrace of every thread when a fatal signal
# stops it.
#
#   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bench/long_panel_session.sh [BUILD_DIR]
#   (COUNT=60, SPEAK=3, HOTKEY_EVERY=5, KEEP=a new folder under /tmp that
#   is kept: the logs, cores and backtraces; a keyring is started for it)
#
# Not part of the test run: it takes COUNT times some 15 s.
set -u
bench=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$bench/../build}" && pwd)
exe=$build/korvala
[ -x "$exe" ] || { echo "no korvala in $build" >&2; exit 1; }
count=${COUNT:-60}
speak=${SPEAK:-3}
hotkey_every=${HOTKEY_EVERY:-5}
keep=${KEEP:-$(mktemp -d /tmp/long-panel-session.XXXXXX)}
mkdir -p "$keep/program"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
unset LD_PRELOAD
set -- "$exe"
source "$bench/../tests/scripts/dictation_fixture.sh"
command -v gdb >/dev/null || { echo "needs gdb"; exit 77; }
connection=loopback-stt-long
account="$connection::api_key"
api_key="sk-long-session-$$"
transcript="the long session transcript"
sample_rate=16000
audio_extra=', "auto_gain_control": false, "noise_suppression": false, "echo_cancellation": false'
printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

ulimit -c unlimited
pattern=$(cat /proc/sys/kernel/core_pattern)
crash_mode=${CRASH:-core}
case $pattern in '|'*) crash_mode=gdb ;; esac
echo "core_pattern '$pattern', core limit $(ulimit -c): crashes caught by $crash_mode; kept in $keep"

gdb_pid=
if [ "$crash_mode" = gdb ]; then
  # The program under gdb; $pid is the program itself (the status item's bus
  # name and the resource figures need it). JavaScriptCore suspends its
  # threads with signals, which pass through unseen.
  start_program() {
    mkdir -p -m 700 "$home/runtime"
    HOME=$home XDG_RUNTIME_DIR=$home/runtime GST_REGISTRY_1_0="$build/test-gst-registry.bin" \
      gdb -q -batch -ex "set pagination off" \
      -ex "handle SIGPIPE SIGUSR1 SIGUSR2 SIGPWR SIGXCPU SIGCHLD SIGTERM nostop noprint pass" \
      -ex run -ex bt -ex "thread apply all bt" --args "$exe" >"$keep/gdb.txt" 2>&1 &
    gdb_pid=$!
    program_started() { pid=$(pgrep -P "$gdb_pid" | head -n 1); [ -n "$pid" ]; }
    local end=$((SECONDS + 30))
    until program_started; do
      [ "$SECONDS" -ge "$end" ] && fail "gdb did not start the program: $(tail -n 5 "$keep/gdb.txt")"
      sleep 0.1
    done
    wait_for 60 "setup" logged "setup done"
  }
fi

requests=0
alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ]; }
holdings() {
  local p="$1"
  echo "threads $(awk '/^Threads:/ { print $2 }' "/proc/$p/status" 2>/dev/null)," \
    "descriptors $(ls "/proc/$p/fd" 2>/dev/null | wc -l)," \
    "resident $(($(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0) / 1024)) MB"
}

report() {
  local arrived=0 core
  while request_arrived "$arrived"; do arrived=$((arrived + 1)); done
  echo "--- after $done_count of $count recordings"
  echo "requests at the loopback server: $arrived"
  if alive; then
    echo "program alive: main process $(holdings "$pid")"
    local p total=0
    for p in $(family); do total=$((total + $(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0))); done
    echo "all its processes: $(family | wc -w), resident $((total / 1024)) MB"
  else
    echo "program NOT alive"
  fi
  echo "pages reloaded after their web process stopped: $(count_logged "stopped; reloading it")"
  cp -f "$log" "$keep/app.log" 2>/dev/null
  cp -f "$home/out.txt" "$keep/out.txt" 2>/dev/null
  local found=
  for core in "$keep"/program/core*; do
    [ -f "$core" ] || continue
    found=1
    echo "core: $core"
    # The faulting thread first, then all of them.
    gdb -q -batch -ex bt -ex "thread apply all bt" "$exe" "$core" >"$core.bt.txt" 2>&1
    # The program's own core or a web process's: gdb says which.
    grep -m 1 "Core was generated by" "$core.bt.txt"
    echo "backtrace (all threads in $core.bt.txt):"
    grep -m 1 -A 25 "Program terminated" "$core.bt.txt"
  done
  if [ "$crash_mode" = gdb ] && grep -qE "received signal SIG(SEGV|BUS|ABRT|ILL|FPE)" "$keep/gdb.txt" 2>/dev/null; then
    found=1
    echo "gdb caught a fatal signal (whole output in $keep/gdb.txt):"
    grep -m 1 -A 30 "received signal" "$keep/gdb.txt"
  fi
  [ -n "$found" ] || echo "no core and no backtrace"
}
done_count=0
fail() {
  echo "FAIL: $*"
  unload_machine
  [ -f "$log" ] && { echo "--- app.log (last 30 lines)"; tail -n 30 "$log"; }
  sound_server_log
  report
  exit 1
}

start_sound_server pulseaudio
feed_dictation_speech
# start_on_desktop, with the program started in its own folder: a core it
# leaves lands there.
start_loopback_server
write_speech_fixture
start_window_manager
cd "$keep/program" || exit 1
start_program
cd "$keep" || exit 1
start_editor ""
wait_for 40 "the page's close_splash" logged "[close_splash] called"
wait_for 20 "the main window" main_in_state Normal
wait_for 20 "the page's clipboard preview" logged "[cmd] get_clipboard_preview called"
sleep 2
echo "at start: main process $(holdings "$pid")"

# A step that fails because the program ended says so.
page() {
  "$python" "$here/page_element.py" 60 "$@" >"$work/buttons" 2>&1 && return 0
  alive || fail "the program ended"
  return 1
}
# The page idle: its microphone button shows.
idle_again() {
  page "text:Start Recording" || fail "the microphone button did not come back: $(tail -n 5 "$work/buttons")"
}
by_panel() {
  main_in_state Normal || show_main
  page "press:Start Recording" "sleep:$speak" "press:Stop Recording" ||
    fail "cannot record with the panel's buttons: $(tail -n 5 "$work/buttons")"
}
by_hotkey() {
  focus_editor
  record_by_hotkey "$speak"
}

started=$SECONDS
for n in $(seq 1 "$count"); do
  if [ "$hotkey_every" -gt 0 ] && [ $((n % hotkey_every)) -eq 0 ]; then how=hotkey; else how=panel; fi
  "by_$how"
  wait_for 120 "request $requests ($how)" request_arrived "$requests"
  requests=$((requests + 1))
  main_in_state Normal || show_main
  idle_again
  done_count=$n
  [ $((n % 10)) -eq 0 ] && echo "$n recordings in $((SECONDS - started)) s: main process $(holdings "$pid")"
done
sleep 3
report
alive || exit 1

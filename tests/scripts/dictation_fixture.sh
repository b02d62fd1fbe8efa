# Sourced by the scripts that dictate to the real program ($1) on a desktop:
# the preamble (real_program.sh, desktop_session.sh, speech_fixture.sh,
# sound_server.sh, $python, $work), the speech to feed, the loopback
# transcription endpoint, load of the test's own, the two ways to record (the
# speech action's hotkey, the panel's buttons), the stop and fail(). A script
# that sourced the others itself (with $work, $home, $python, $here) keeps them.
if ! declare -F write_speech_fixture >/dev/null; then
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  if ! declare -F wait_for_setup >/dev/null; then
    source "$here/real_program.sh"
    source "$here/desktop_session.sh"
  fi
  python=python3
  [ -x /usr/bin/python3 ] && python=/usr/bin/python3
  work=$home/work
  mkdir -p "$work" "$home/.korvala"
  source "$here/speech_fixture.sh"
  source "$here/sound_server.sh"
fi
for tool in espeak-ng sox xprop; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "needs python3-gi and Atspi"; exit 77; }
fake_pid=
load_pids=

# speech FILE VOLUME_DB TEXT: TEXT spoken by espeak-ng as raw mono s16le at
# $source_rate, VOLUME_DB from its own level, over a faint noise floor (a real
# microphone never gives exact zeros; the recording must not either).
speech() {
  local file=$1 volume=$2 text=$3
  espeak-ng -v en-us -s 170 -w "$work/spoken.wav" "$text" || fail "espeak-ng failed"
  sox "$work/spoken.wav" -r "$source_rate" -c 1 -b 16 -e signed "$work/spoken48.wav" vol "$volume"dB pad 0 0.5 ||
    fail "sox failed"
  local seconds
  seconds=$(soxi -D "$work/spoken48.wav")
  sox -n -r "$source_rate" -c 1 -b 16 -e signed "$work/floor.wav" synth "$seconds" whitenoise vol 0.0001
  sox -m -v 1 "$work/spoken48.wav" -v 1 "$work/floor.wav" -t raw "$file" || fail "sox failed"
  rm -f "$work/spoken.wav" "$work/spoken48.wav" "$work/floor.wav"
}

# The dictation scripts' speech, two sentences at -3 dB, fed in a loop.
feed_dictation_speech() {
  speech "$work/speech.raw" -3 "Please send the quarterly report to the finance team before Friday. \
The quick brown fox jumps over the lazy dog while seven wizards quietly box the jukebox."
  feed file "$work/speech.raw"
}

# What was sent is what the source gave: on PipeWire, whose pipe source drops
# and repeats audio under load itself, held to the source recorded beside the
# program (reference_for N before recording N's press); elsewhere to what was
# fed ($work/speech.raw, looped). Under load PipeWire also drops or repeats
# whole graph cycles for one of its clients and not another, before the data
# leaves the server (two of its own recorders side by side, nothing of ours
# running, came apart by one cycle four times in 70 s): the reference and
# the recording may step apart by whole cycles of 256 samples at 48 kHz
# (both ask for 10 ms; the graph runs at the largest power of two within).
reference_for() { if [ "$server" = pipewire ]; then start_reference "$work/reference-$1.raw"; fi; }
# whole WAV N [END]: END seconds at the end left out (a recording cut short).
whole() {
  if [ "$server" = pipewire ]; then
    stop_reference
    "$python" "$here/sound_analysis.py" beside "$1" "$work/reference-$2.raw" "$source_rate" "$work/speech.raw" \
      "$source_rate" "${3:-0}" 256
  else
    "$python" "$here/sound_analysis.py" faithful "$1" "$work/speech.raw" "$source_rate" periodic ${3:+"$3"}
  fi
}

# The server answers $answer_delay seconds (when set) after a request's body.
start_loopback_server() {
  mkdir -p "$work/fake"
  "$python" "$here/loopback_speech_server.py" "$work/fake" "$transcript" ${answer_delay:+"$answer_delay"} &
  fake_pid=$!
  wait_for 30 "the loopback speech server" test -s "$work/fake/port"
  port=$(cat "$work/fake/port")
}

# The loopback server, the program on a desktop beside the editor, its page
# loaded and its main window shown.
start_on_desktop() {
  start_loopback_server
  write_speech_fixture
  start_window_manager
  start_program
  start_editor ""
  wait_for 60 "the page's close_splash" page_closed_splash
  wait_for 20 "the main window" main_in_state Normal
  remember_main_window
}

# The Nth request (from 0) and the WAV it uploaded.
request_arrived() { test -s "$work/fake/request-$1.json"; }
upload_of() {
  "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["fields"]["file"]["path"])' \
    "$work/fake/request-$1.json" 2>/dev/null
}

# Busy processes of the test's own, while recording: $1, else one per CPU less one.
load_machine() {
  local n
  n=${1:-$(($(nproc) - 1))}
  [ "$n" -ge 1 ] || n=1
  for _ in $(seq 1 "$n"); do
    "$python" -c 'while True: pass' &
    load_pids="$load_pids $!"
  done
}
unload_machine() {
  local p
  for p in $load_pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  load_pids=
}

# SIGTERM, then SIGKILL if the program has not ended within 5 s.
stop_program() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 25); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  fi
}
# On exit: the load, the program, the loopback server, the sound server, the
# key, then the desktop (or the temporary HOME where there is none).
stop_dictation() {
  unload_machine
  stop_program
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  stop_sound_server
  forget_key
  if declare -F cleanup_desktop >/dev/null; then cleanup_desktop; else cleanup; fi
}
trap stop_dictation EXIT
# fail_with_logs LINES MESSAGE: MESSAGE, the last LINES of the program's log
# and the sound server's log.
fail_with_logs() {
  local lines=$1
  shift
  echo "FAIL: $*"
  unload_machine
  [ -f "$log" ] && { echo "--- app.log"; tail -n "$lines" "$log"; }
  sound_server_log
  exit 1
}
fail() { fail_with_logs 80 "$@"; }

# record_by_panel SECONDS [TEXT]: the panel's microphone button, SECONDS, its
# Stop button. With TEXT, the clipboard's preview showing TEXT first: the
# preview comes a moment after the clipboard changes and moves the buttons
# down, so a click before it lands where the button was.
record_by_panel() {
  local first=()
  [ -n "${2:-}" ] && first=("text:$2")
  "$python" "$here/page_element.py" 60 "${first[@]}" "click:Start Recording" "sleep:$1" "click:Stop Recording" \
    >"$work/buttons" 2>&1 || fail "cannot record with the panel's buttons: $(tail -n 30 "$work/buttons")"
}

# The main window: the program's window titled exactly Korvala (a search by
# name ignores case, and the program's hidden group leader is "korvala") that
# shows. remember_main_window keeps the one showing now: callers use
# $(main_window), a subshell, where nothing found is kept, and the search
# finds no iconified or hidden window (its state would read Withdrawn).
main_id=
main_window() {
  local w
  if [ -n "$main_id" ]; then
    echo "$main_id"
    return
  fi
  for w in $(xdotool search --pid "$pid" --name '^Korvala$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Korvala ] && [ "$(window_state "$w")" = Normal ] &&
      { echo "$w"; return; }
  done
}
remember_main_window() {
  main_id=$(main_window)
  [ -n "$main_id" ] || fail "no main window shows"
}
# Normal, Iconic or Withdrawn (hidden, or never shown).
window_state() {
  local state
  state=$(xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p')
  echo "${state:-Withdrawn}"
}
main_in_state() { [ "$(window_state "$(main_window)")" = "$1" ]; }

# The main window shown from the status item's menu.
show_main() {
  press Show
  wait_for 20 "the main window to show" main_in_state Normal
}

# The main window iconified by the window manager (in a taskbar window mode).
# The page may still be finishing a dictation: show it and ask again until
# it stays put away.
iconify_main() {
  local end=$((SECONDS + 15))
  until main_in_state Iconic; do
    if [ "$SECONDS" -ge "$end" ]; then
      fail "the main window does not iconify; it is $(window_state "$(main_window)")"
    fi
    main_in_state Withdrawn && show_main
    xdotool windowminimize "$(main_window)" 2>/dev/null
    for _ in $(seq 1 20); do main_in_state Iconic && break; sleep 0.1; done
    # It must stay so a while.
    sleep 1
  done
}

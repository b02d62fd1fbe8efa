#!/usr/bin/env bash
# The chosen microphone across a restart of the sound server (ARG 2:
# pulseaudio or pipewire) under the running program, its settings view open:
# two inputs, the second one ("studio") chosen, each fed a tone of its own
# (440 Hz the default input, 1000 Hz the studio). The studio goes first, as
# devices do when the server shuts down, then the server restarts and both
# come back under the same names:
#  - the open settings list the studio again;
#  - the next hotkey dictation records the studio, not the default input;
#  - an input plugged in after the restart appears in the open settings.
set -u
source "$(dirname "$0")/dictation_fixture.sh"
server=${2:-pulseaudio}
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-server-restart-$$-$RANDOM"
transcript="the server restart transcript $$"
sample_rate=16000
audio_extra=', "auto_gain_control": false, "noise_suppression": false, "echo_cancellation": false'
studio_pid=

stop_studio() {
  if [ -n "$studio_pid" ]; then
    kill "$studio_pid" 2>/dev/null
    wait "$studio_pid" 2>/dev/null
    studio_pid=
  fi
}
trap 'stop_studio; stop_dictation' EXIT
fail() {
  [ -n "${listed:-}" ] && { echo "--- the list shown"; echo "$listed"; }
  fail_with_logs 60 "$@"
}

# An input of its own that only a test can plug in and out (PipeWire's pulse
# server has no null source); prints the module's number.
add_input() {
  pactl load-module module-pipe-source source_name="$1" file="$work/sound/$1.fifo" format=s16le rate=48000 \
    channels=1 source_properties=device.description="$2"
}
# The studio's input and its 1000 Hz feeder; the default input ("line") is fed 440 Hz.
studio_back() {
  studio_module=$(add_input studio Studio-Microphone) || fail "cannot add the studio input"
  stop_studio
  rm -f "$work/sound/studio-feeding"
  "$python" "$here/paced_source.py" "$work/sound/studio.fifo" 48000 tone:1000 "$work/sound/studio-feeding" 2>/dev/null &
  studio_pid=$!
  wait_for 20 "the studio's feeder" test -e "$work/sound/studio-feeding"
  feed tone:440
}

# Which input a recording holds, by the tone that carries its power.
heard() {
  "$python" - "$1" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
n, rate = w.getnframes(), w.getframerate()
x = struct.unpack("<%dh" % n, w.readframes(n))[rate // 2:rate // 2 + rate]
def power(hz):
    c = sum(v * math.cos(2 * math.pi * hz * i / rate) for i, v in enumerate(x))
    s = sum(v * math.sin(2 * math.pi * hz * i / rate) for i, v in enumerate(x))
    return c * c + s * s
line, studio = power(440), power(1000)
print("studio" if studio > 100 * line else "default" if line > 100 * studio else "neither (%.3g, %.3g)" % (line, studio))
PY
}
# dictate N: one hotkey dictation of 2 s, request N; sets recorded.
dictate() {
  record_by_hotkey 2
  wait_for 60 "request $1 at the loopback speech server" request_arrived "$1"
  recorded=$(heard "$(upload_of "$1")")
}

# The open list's choices, one a line, the default first (nothing while the
# list is hidden: with one input or none).
choices() { "$python" "$here/page_element.py" 10 "options:Microphone" 2>/dev/null; }
listed=
lists() {
  local want
  listed=$(choices) || return 1
  for want in "$@"; do printf '%s\n' "$listed" | grep -qxF -- "$want" || return 1; done
}
unlisted() { ! lists "$1"; }
# soon SECONDS CMD...: CMD succeeds within SECONDS (polled), without failing the test.
soon() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.5
  done
}

start_sound_server "$server"
studio_back
start_loopback_server
write_speech_fixture
"$python" - "$home/.korvala/settings.json" <<'PY' || fail "cannot choose the studio"
import json, sys
settings = json.load(open(sys.argv[1]))
settings["preferred_microphone_id"] = "studio"
json.dump(settings, open(sys.argv[1], "w"), indent=2)
PY
start_window_manager
start_program
wait_for 60 "the page's close_splash" page_closed_splash
wait_for 20 "the main window" main_in_state Normal
dictate 0
[ "$recorded" = studio ] || fail "before the restart the dictation recorded: $recorded"
main_in_state Normal || show_main
"$python" "$here/page_element.py" 30 "click:Settings" >/dev/null || fail "cannot open the settings view"
"$python" "$here/page_element.py" 30 "click:General" >/dev/null || fail "cannot open the General tab"
wait_for 60 "the studio in the open list" lists Studio-Microphone

# The studio goes, then the server; both come back under the same names.
pactl unload-module "$studio_module" || fail "cannot remove the studio input"
wait_for 60 "the studio to leave the open list" unlisted Studio-Microphone
stop_studio
stop_sound_server
restart_sound_server
studio_back
echo "the server restarted at $(date +%T.%N)"

shown_again=yes
soon 60 lists Studio-Microphone || shown_again=no
add_input desk Desk-Microphone >/dev/null || fail "cannot plug in an input"
plugged_shown=yes
soon 60 lists Desk-Microphone || plugged_shown=no
dictate 1
echo "after the restart: the studio listed again: $shown_again; an input plugged in listed: $plugged_shown;" \
  "the dictation recorded: $recorded"
[ "$shown_again" = yes ] || fail "the open settings never listed the studio again"
[ "$plugged_shown" = yes ] || fail "an input plugged in after the restart never appeared in the open settings"
[ "$recorded" = studio ] || fail "the dictation after the restart recorded: $recorded"
grep -F '[capture] started' "$log" | tail -n 1 | grep -qF 'input studio' ||
  fail "the last capture did not start on the studio: $(grep -F '[capture] started' "$log" | tail -n 1)"
stop_cleanly
echo ok

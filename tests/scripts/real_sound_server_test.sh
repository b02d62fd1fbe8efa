#!/usr/bin/env bash
# The real program records from a real sound server that this test starts
# (PulseAudio, its default source a pipe fed in real time by the test), and the
# WAV that reaches a loopback OpenAI-style transcription endpoint is checked
# for its content:
#  - the speech action's hotkey pressed twice with a source that delivers
#    nothing: nothing is sent, the error line shows, the overlay goes away;
#  - the next two presses with a paced 440 Hz tone: the WAV is as long as the
#    recording (within 0.5 s) and carries the tone;
#  - the same through the panel's microphone and Stop buttons.
set -u
exe=$1
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "needs an X server and a session bus"; exit 77
fi
for tool in pulseaudio pactl xdotool xclip secret-tool python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
# The system's interpreter: a version manager's wrapper may take seconds to start on a busy machine.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
# The page's buttons and error line are found through the accessibility tree.
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "needs python3-gi and Atspi"; exit 77; }
. "$here/speech_fixture.sh"

work=$(mktemp -d)
home=$work/home
mkdir -p "$home/.korvala" "$work/pulse" "$work/pulse-home"
log=$home/.korvala/app.log
out=$work/out.txt
pid=
fake_pid=
pulse_pid=
feeder_pid=
subscribe_pid=
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-sound-server-$$-$RANDOM"
transcript="the sound server transcript $$"
sample_rate=16000
# The web view's gain control would reshape the test tone from one recording to the next.
audio_extra=', "auto_gain_control": false'
source_rate=48000

cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 25); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$pid" 2>/dev/null
  fi
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null
  [ -n "$subscribe_pid" ] && kill "$subscribe_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  forget_key
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && { echo "--- app.log"; cat "$log"; }
  [ -f "$out" ] && { echo "--- output"; tail -n 40 "$out"; }
  [ -f "$work/pulse/log" ] && { echo "--- sound server"; tail -n 20 "$work/pulse/log"; }
  exit 1
}

# --- the sound server ---------------------------------------------------------
start_pulse_server "$source_rate"
# Every recording stream the sound server opens and closes, with the time the
# test saw it: the span of a recording as the sound server served it.
stdbuf -oL pactl subscribe | while IFS= read -r line; do
  case $line in *source-output*) echo "$(date +%s.%N) $line" ;; esac
done >"$work/streams" &
subscribe_pid=$!
sleep 0.5

# feed MODE: replaces whatever feeds the pipe source now.
feed() {
  if [ -n "$feeder_pid" ]; then
    kill "$feeder_pid" 2>/dev/null
    wait "$feeder_pid" 2>/dev/null
  fi
  rm -f "$work/feeding"
  PIPE_BYTES=4096 "$python" "$here/paced_source.py" "$fifo" "$source_rate" "$1" "$work/feeding" &
  feeder_pid=$!
  wait_for 20 "the $1 feeder" test -e "$work/feeding"
}

# --- the loopback transcription endpoint and the fixture --------------------------
mkdir -p "$work/fake"
"$python" "$here/loopback_speech_server.py" "$work/fake" "$transcript" &
fake_pid=$!
wait_for 30 "the fake endpoint" test -s "$work/fake/port"
port=$(cat "$work/fake/port")
write_speech_fixture

# --- start -------------------------------------------------------------------------
feed nothing
# The pages' console, line by line, goes to the output that a failure shows.
HOME=$home GST_REGISTRY_1_0="$(dirname "$exe")/test-gst-registry.bin" KORVALA_WEB_CONSOLE=1 stdbuf -oL -eL \
  "$exe" >"$out" 2>&1 &
pid=$!
wait_for 30 "setup" logged "setup done"
wait_for 60 "the page's close_splash" page_closed_splash
wait_for 10 "the page's clipboard preview" logged "[cmd] get_clipboard_preview called"
# The page subscribes to the backend's events right after asking for the preview.
sleep 1

# stream_seconds N: how long the sound server served the Nth recording stream
# (from 0), once it has closed: from its opening to its last change (the
# stream stopped) before its removal, which comes later on a busy machine.
stream_seconds() {
  "$python" - "$work/streams" "$1" <<'EOF'
import re, sys
opened, changed, order, wanted = {}, {}, [], int(sys.argv[2])
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) Event '(new|change|remove)' on source-output #(\d+)", line)
    if not m:
        continue
    at, kind, stream = float(m.group(1)), m.group(2), m.group(3)
    if kind == "new":
        opened[stream] = at
        order.append(stream)
    elif len(order) > wanted and stream == order[wanted]:
        if kind == "change":
            changed[stream] = at
            continue
        print("%.3f" % (changed.get(stream, at) - opened[stream]))
        sys.exit(0)
sys.exit(1)
EOF
}
# recorded_span N: sets recorded to stream_seconds N, waiting for the stream to close.
recorded_span() {
  closed() { recorded=$(stream_seconds "$1"); }
  wait_for 20 "recording stream $1 to close" closed "$1"
}

# check_tone REQUEST SECONDS: the upload is a mono 16-bit WAV at the configured
# rate, SECONDS long (within 0.5 s), and the 440 Hz tone fills it. SECONDS is
# the stream's span at the sound server: from the microphone's opening, just
# before the recording shows, to its release after the grace period.
check_tone() {
  "$python" - "$1" "$2" "$sample_rate" <<'EOF' || fail "the recording that reached the endpoint is wrong"
import json, math, struct, sys

request = json.load(open(sys.argv[1]))
recorded, rate = float(sys.argv[2]), int(sys.argv[3])
upload = request["fields"].get("file")
if not isinstance(upload, dict):
    sys.exit("no file in the upload: %s" % sorted(request["fields"]))
wav = open(upload["path"], "rb").read()
(riff, _, wave, fmt, _, pcm, channels, header_rate, _, _, bits, data, size) = struct.unpack("<4sI4s4sIHHIIHH4sI", wav[:44])
problems = []
if (riff, wave, fmt, data, pcm, channels, bits, header_rate) != (b"RIFF", b"WAVE", b"fmt ", b"data", 1, 1, 16, rate):
    problems.append("not a mono 16-bit WAV at %d Hz" % rate)
samples = struct.unpack("<%dh" % (size // 2), wav[44:44 + size - size % 2])
seconds = len(samples) / rate
if abs(seconds - recorded) > 0.5:
    problems.append("%.2f s of audio for a %.2f s recording" % (seconds, recorded))
# Tenths of a second that carry sound, and the tone's frequency in each from
# the span of its upward zero crossings; the median ignores a tenth with a gap.
tenth = rate // 10
tenths = len(samples) // tenth
frequencies = []
for start in range(0, tenths * tenth, tenth):
    part = samples[start:start + tenth]
    if math.sqrt(sum(s * s for s in part) / tenth) < 2000:
        continue
    ups = [i for i in range(1, tenth) if part[i - 1] < 0 <= part[i]]
    if len(ups) > 2:
        frequencies.append((len(ups) - 1) * rate / (ups[-1] - ups[0]))
loud = len(frequencies)
frequency = sorted(frequencies)[loud // 2] if frequencies else 0
if loud < tenths - 5:
    problems.append("only %d of %d tenths of a second carry the tone" % (loud, tenths))
elif abs(frequency - 440) > 5:
    problems.append("%.1f Hz instead of 440 Hz" % frequency)
print("%.2f s of audio for a %.2f s recording, %d of %d tenths at %.1f Hz" % (seconds, recorded, loud, tenths, frequency))
if problems:
    # Each tenth of a second: "#" the tone, "." quiet, "0" nothing at all.
    print("  " + "".join("#" if math.sqrt(sum(s * s for s in samples[i:i + tenth]) / tenth) >= 2000
                         else "." if any(samples[i:i + tenth]) else "0"
                         for i in range(0, tenths * tenth, tenth)))
for p in problems:
    print("  -", p)
sys.exit(1 if problems else 0)
EOF
}

# --- 1. a source that delivers nothing -------------------------------------------------
# The web view hands the page exact zeros for as long as the source is silent.
# (First: a source switched from tone to nothing still delivers what it had
# buffered.)
# The error line shows for 5 s: the search for it starts with the stop.
record_by_hotkey 2
"$python" "$here/page_element.py" 30 "text:Transcription failed" >"$work/error-line" 2>&1 &
error_line_pid=$!
overlay_hidden() { logged "hide_recording_overlay: moving overlay offscreen"; }
wait_for 30 "the overlay to go" overlay_hidden
wait "$error_line_pid" || fail "no error line for the silent recording: $(tail -n 20 "$work/error-line")"
[ ! -e "$work/fake/request-0.json" ] || fail "a recording without sound reached the endpoint"

# --- 2. the next press: the hotkey twice, recording a paced 440 Hz tone ------------------
feed tone
record_by_hotkey 3
wait_for 30 "the transcription request" test -s "$work/fake/request-0.json"
recorded_span 1
check_tone "$work/fake/request-0.json" "$recorded"
clipboard_has() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$transcript" ]; }
wait_for 10 "the transcript in the clipboard" clipboard_has

# --- 3. the panel's microphone and Stop buttons ------------------------------------
# The transcript in the clipboard grows a preview above the buttons: clicked
# once the panel shows it, where the buttons then are.
"$python" "$here/page_element.py" 30 "text:$transcript" "click:Start Recording" sleep:2 "click:Stop Recording" >"$work/buttons" 2>&1 \
  || fail "cannot record with the panel's buttons: $(tail -n 30 "$work/buttons")"
wait_for 30 "the transcription request of the panel's recording" test -s "$work/fake/request-1.json"
recorded_span 2
check_tone "$work/fake/request-1.json" "$recorded"
[ ! -e "$work/fake/request-2.json" ] || fail "more requests than recordings reached the endpoint"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
echo ok

#!/usr/bin/env bash
# The real program with its embedded pages on the test's X server, session bus
# and keyring, in a temporary HOME:
#  - the panel page loads, hands the splash over (splash window gone, main
#    window mapped) and the main window takes the height the panel's sizing
#    rule gives for the fixture's settings, actions and clipboard;
#  - a speech action's global hotkey, pressed twice, records from a private
#    PulseAudio whose default source is a pipe fed a tone; the recording reaches a loopback OpenAI-style
#    transcription endpoint as a mono 16-bit WAV at the configured rate, with
#    the key from the keyring, and the transcript lands in the clipboard.
set -u
exe=$1
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "needs an X server and a session bus"; exit 77
fi
for tool in xdotool xwininfo xclip secret-tool python3 pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done

. "$(dirname "$0")/speech_fixture.sh"

work=$(mktemp -d)
home=$work/home
mkdir -p "$home/.korvala"
log=$home/.korvala/app.log
pid=
fake_pid=
xclip_pid=
pulse_pid=
feeder_pid=
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-real-panel-$$-$RANDOM"
transcript="the loopback transcript $$"
sample_rate=24000

cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 25); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$pid" 2>/dev/null
  fi
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
  forget_key
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && { echo "--- app.log"; cat "$log"; }
  [ -f "$work/out.txt" ] && { echo "--- output"; tail -n 40 "$work/out.txt"; }
  exit 1
}

# --- the sound server ---------------------------------------------------------
# The program records from the sound server itself: a private PulseAudio
# whose default source is a pipe fed a 440 Hz tone in real time.
start_pulse_server 48000
python3 "$(dirname "$0")/paced_source.py" "$work/line.fifo" 48000 tone "$work/feeding" &
feeder_pid=$!
wait_for 20 "the tone feeder" test -e "$work/feeding"

# --- the loopback transcription endpoint ------------------------------------
mkdir -p "$work/fake"
python3 "$(dirname "$0")/loopback_speech_server.py" "$work/fake" "$transcript" &
fake_pid=$!
wait_for 10 "the fake endpoint" test -s "$work/fake/port"
port=$(cat "$work/fake/port")

# --- fixture -------------------------------------------------------------------
write_speech_fixture


# The panel's height rule: own title bar 27, panel base 144 less 30 for the
# title bar, 50 per visible action (at most five), plus 70 for a text preview
# with the text quick-prompt rows, none for an empty clipboard.
visible=$(python3 - "$home/.korvala/actions.json" <<'EOF'
import json, sys
actions = json.load(open(sys.argv[1]))["actions"]
print(len({a["id"] for a in actions if not a.get("hidden", False)}))
EOF
)
rows=$((visible < 5 ? visible : 5))
height_empty=$((27 + 144 - 30 + rows * 50))
height_text=$((height_empty + 70))
[ "$height_text" -le 500 ] || fail "the fixture's height is past the panel's limit"

# An empty clipboard: a selection owner that is gone leaves none behind.
printf %s "not for long" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
xclip_pid=$!
owned() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "not for long" ]; }
wait_for 5 "the clipboard to be taken" owned
kill "$xclip_pid" 2>/dev/null
wait "$xclip_pid" 2>/dev/null
xclip_pid=
xclip -o -selection clipboard >/dev/null 2>&1 && fail "the clipboard still has an owner"

# --- start ---------------------------------------------------------------------
# GStreamer's plugin registry is kept beside the program: rebuilding it in
# every new HOME costs the pages seconds of start-up.
HOME=$home GST_REGISTRY_1_0="$(dirname "$exe")/test-gst-registry.bin" \
  "$exe" >"$work/out.txt" 2>&1 &
pid=$!
wait_for 30 "setup" logged "setup done"

# Before the page hands over, the splash is the one mapped window of the program.
visible_windows() { xdotool search --onlyvisible --name '^Korvala$' 2>/dev/null; }
# A hand-over logged after the search began is one the window found predates.
splash_shown() {
  looked_at=$(date -u +%Y-%m-%dT%H:%M:%S.%6N)
  splash=$(visible_windows)
  [ -n "$splash" ]
}
wait_for 10 "the splash window" splash_shown
[ "$(echo "$splash" | wc -l)" -eq 1 ] || fail "more than one window shows at start: $splash"
handed_over_at=$(grep -F "[close_splash] called" "$log" | head -n 1 | cut -c1-26)
[ -n "$handed_over_at" ] && [[ "$handed_over_at" < "$looked_at" ]] &&
  fail "the splash was handed over before the test could see it"

# The page loads and asks for close_splash; the backend forces the hand-over
# after 10 s, and on a slow machine the page's call may come after that one.
wait_for 60 "the page's close_splash" page_closed_splash
gone() { ! xwininfo -id "$splash" >/dev/null 2>&1; }
wait_for 10 "the splash window to go" gone
main_shown() { main=$(visible_windows); [ -n "$main" ] && [ "$(echo "$main" | wc -l)" -eq 1 ]; }
wait_for 10 "the main window" main_shown
xwininfo -id "$main" | grep -q "Map State: IsViewable" || fail "main is not viewable"

geometry() { xwininfo -id "$main" | awk -v k="$1:" '$1 == k { print $2 }'; }
has_height() { [ "$(geometry Width)" = 485 ] && [ "$(geometry Height)" = "$1" ]; }
end=$((SECONDS + 15))
until has_height "$height_empty"; do
  [ "$SECONDS" -ge "$end" ] && fail "main is $(geometry Width)x$(geometry Height), expected 485x$height_empty"
  sleep 0.1
done

# --- one recording through the speech action's hotkey -----------------------------
# The page subscribes to the backend's events right after asking for the
# clipboard preview.
wait_for 10 "the page's clipboard preview" logged "[cmd] get_clipboard_preview called"
sleep 1
xdotool key super+ctrl+alt+s
wait_for 10 "the backend's start-recording" logged "emit start-recording: action_id=stt_paste"
wait_for 10 "the page to show the recording overlay" logged "Overlay shown at logical"
# Two seconds of recording (well past the hotkey service's gap between firings).
sleep 2
xdotool key super+ctrl+alt+s
wait_for 20 "the transcription request" test -s "$work/fake/request-0.json"
[ "$(grep -cF "emit start-recording: action_id=stt_paste" "$log")" -eq 2 ] \
  || fail "the second press did not reach the program"

python3 - "$work/fake/request-0.json" "$api_key" "$sample_rate" <<'EOF' || fail "the transcription request is wrong"
import json, struct, sys

request = json.load(open(sys.argv[1]))
key, rate = sys.argv[2], int(sys.argv[3])
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

check(request["path"] == "/v1/audio/transcriptions", "path %s" % request["path"])
check(request["authorization"] == "Bearer " + key, "the key from the keyring was not sent")
fields = request["fields"]
check(fields.get("model") == "whisper-loopback", "model %r" % fields.get("model"))
upload = fields.get("file")
if not isinstance(upload, dict):
    print("no file in the upload:", sorted(fields))
    sys.exit(1)
check(upload["filename"].endswith(".wav"), "file name %s" % upload["filename"])
wav = open(upload["path"], "rb").read()
check(len(wav) > 44, "%d bytes" % len(wav))
(riff, riff_size, wave, fmt, fmt_size, pcm, channels, sample_rate, byte_rate, block_align, bits, data,
 data_size) = struct.unpack("<4sI4s4sIHHIIHH4sI", wav[:44])
header = dict(riff=riff, wave=wave, fmt=fmt, fmt_size=fmt_size, pcm=pcm, channels=channels,
              sample_rate=sample_rate, byte_rate=byte_rate, block_align=block_align, bits=bits, data=data)
wanted = dict(riff=b"RIFF", wave=b"WAVE", fmt=b"fmt ", fmt_size=16, pcm=1, channels=1, sample_rate=rate,
              byte_rate=rate * 2, block_align=2, bits=16, data=b"data")
check(header == wanted, "header %s" % header)
check(data_size == len(wav) - 44, "data size %d of %d bytes" % (data_size, len(wav)))
check(riff_size == 36 + data_size, "RIFF size %d" % riff_size)
# Two seconds between the presses plus the grace period after the second.
seconds = data_size / 2 / rate
check(1.5 < seconds < 15, "%.2f s recorded" % seconds)
samples = struct.unpack("<%dh" % (data_size // 2), wav[44:44 + data_size - data_size % 2])
check(max((abs(s) for s in samples), default=0) > 300, "a silent recording")
for p in problems:
    print("  -", p)
sys.exit(1 if problems else 0)
EOF

# The action copies its answer: the transcript is in the clipboard, and the
# panel grows by the text preview's rows.
clipboard_has() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$transcript" ]; }
wait_for 10 "the transcript in the clipboard" clipboard_has
end=$((SECONDS + 10))
until has_height "$height_text"; do
  [ "$SECONDS" -ge "$end" ] && fail "main is $(geometry Width)x$(geometry Height) with text copied, expected 485x$height_text"
  sleep 0.1
done
[ ! -e "$work/fake/request-1.json" ] || fail "more than one request reached the endpoint"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
echo ok

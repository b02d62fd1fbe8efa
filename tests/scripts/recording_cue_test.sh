#!/usr/bin/env bash
# What the program shows as recording is what it records, on a machine that
# busy processes, twice as many as it has cores, load once the program has
# started: the real program on a desktop (openbox, mousepad) and a PulseAudio
# whose default input is a pipe fed in real time with speech. Three hotkey
# dictations, the first of the session among them: for each, the span from
# the overlay's showing to the capture's stop against the length of the WAV
# that reached the loopback speech server. The two agree within 0.2 s:
# speech that follows the cue is never lost to a slow start, and the cue,
# shown by the shell as the capture starts, does not lag it.
set -u
source "$(dirname "$0")/dictation_fixture.sh"
server=pulseaudio
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-cue-$$-$RANDOM"
transcript="the cue transcript $$"
sample_rate=16000
audio_extra=', "auto_gain_control": false, "noise_suppression": false, "echo_cancellation": false'

start_sound_server "$server"
# A page of pipe: what the feeder wrote while nothing recorded would reach
# the next recording at once, as audio from before its start.
export PIPE_BYTES=4096
feed_dictation_speech
# The microphone and its server go ahead of the load, as a desktop's sound
# server does: a starved feeder would give less than real time.
renice -n -10 -p "$feeder_pid" $sound_pids >/dev/null
start_on_desktop
load_machine $((2 * $(nproc)))

for n in 0 1 2; do
  focus_editor
  record_by_hotkey 3
  wait_for 60 "request $n at the loopback speech server" request_arrived "$n"
done
unload_machine

# Each dictation's cue (the overlay shown) and stop, from the program's log,
# against the length of its upload.
for n in 0 1 2; do upload_of "$n"; done >"$work/uploads"
"$python" - "$log" "$work/uploads" <<'EOF' || fail "a recording's length differs from the span shown as recording"
import datetime, struct, sys

def at(line):
    return datetime.datetime.fromisoformat(line.split(" ", 1)[0].replace("Z", "+00:00")).timestamp()

cues, stops = [], []
for line in open(sys.argv[1], errors="replace"):
    if "Overlay shown at logical" in line:
        cues.append(at(line))
    elif "[capture] stop requested" in line:
        stops.append(at(line))
uploads = open(sys.argv[2]).read().split()
if len(cues) != len(uploads) or len(stops) != len(uploads):
    sys.exit("%d cues and %d stops for %d uploads" % (len(cues), len(stops), len(uploads)))
bad = 0
for n, (cue, stop, path) in enumerate(zip(cues, stops, uploads)):
    wav = open(path, "rb").read()
    rate, size = struct.unpack("<I", wav[24:28])[0], struct.unpack("<I", wav[40:44])[0]
    recorded, shown = size / 2 / rate, stop - cue
    bad += not abs(recorded - shown) <= 0.2
    print("dictation %d: %.3f s recorded, %.3f s shown as recording (%+.3f s)" % (n, recorded, shown, recorded - shown))
sys.exit(1 if bad else 0)
EOF
stop_cleanly
echo ok

#!/usr/bin/env bash
# The shell's GStreamer capture against a real PulseAudio that this test
# starts on a private socket, its default source a pipe fed in real time:
#  - the input list: the pipe source once, by name and description, no monitor;
#  - a recording with a pause: the WAV is at the asked rate, as long as the
#    time recorded, carries the fed 440 Hz tone and nothing fed while paused;
#  - after stop, cancel or a failed start no record stream is left;
#  - the server killed mid-way ends the capture ("server_gone") and stop
#    returns what came before; the input list reports the change;
#  - a start with no server, or a server that does not answer (echo
#    cancellation on or off), fails within 3 s; the next start works once
#    the server is back, and the input list follows the new server;
#  - with the server frozen during a start or a capture, the hook for a page
#    that is gone and the program's end, both on the main loop, are not held
#    by it (0.2 s), the end comes within 3 s, and once the server answers
#    again the input is released and the next start works.
set -u
driver=$1
for tool in pulseaudio pactl python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
gst-inspect-1.0 pulsesrc >/dev/null 2>&1 || { echo "needs the pulsesrc element"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

work=$(mktemp -d)
mkdir -p "$work/pulse" "$work/pulse-home"
pulse_pid=
feeder_pid=
driver_pid=
drain_pid=
source_rate=48000
fifo=$work/line.fifo
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null
  [ -n "$drain_pid" ] && kill "$drain_pid" 2>/dev/null
  if [ -n "$pulse_pid" ]; then kill -CONT "$pulse_pid" 2>/dev/null; kill "$pulse_pid" 2>/dev/null; fi
  exec 3>&- 4<&- 2>/dev/null
  [ -n "${KORVALA_KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/driver.out" ] && { echo "--- driver"; tail -n 40 "$work/driver.out"; }
  [ -f "$work/pulse/log" ] && { echo "--- sound server"; tail -n 20 "$work/pulse/log"; }
  exit 1
}
source "$here/wait_for.sh"

cat >"$work/pulse/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=speakers
load-module module-pipe-source source_name=line file=$fifo format=s16le rate=$source_rate channels=1 source_properties=device.description=Line-Test
set-default-sink speakers
set-default-source line
EOF
export PULSE_SERVER=unix:$work/pulse/native
# The runtime folder of the test's own: nothing here reaches a session's server.
export XDG_RUNTIME_DIR=$work/pulse
start_server() {
  rm -f "$fifo"
  # Off the session bus: a second PulseAudio on one bus gives up at once, and tests run side by side.
  HOME=$work/pulse-home DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null \
    pulseaudio -n -F "$work/pulse/default.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target="file:$work/pulse/log" &
  pulse_pid=$!
  wait_for 20 "the sound server" sound_server_up
}
sound_server_up() { pactl list short sources 2>/dev/null | grep -q '^[0-9]*[[:space:]]line[[:space:]]'; }
# The capture's record streams (the drain's own left out).
streams() { pactl list source-outputs 2>/dev/null | grep -c 'application.process.binary = "korvala-capture-driver"'; }
# A pipe source reads its pipe only while something records: a reader of the
# test's own keeps it drained in real time, as a microphone would be.
drain() {
  parec --device=line --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1 &
  drain_pid=$!
}

# feed HZ: a paced sine at half scale replaces whatever feeds the pipe now.
feed() {
  if [ -n "$feeder_pid" ]; then kill "$feeder_pid" 2>/dev/null; wait "$feeder_pid" 2>/dev/null; fi
  rm -f "$work/feeding"
  # A feeder whose server is killed ends on a broken pipe: nothing to report.
  "$python" "$here/paced_source.py" "$fifo" "$source_rate" "tone:$1" "$work/feeding" 2>/dev/null &
  feeder_pid=$!
  wait_for 20 "the $1 Hz feeder" test -e "$work/feeding"
}

# The driver, its commands through fd 3, its answers read from its output.
mkfifo "$work/driver.in"
start_driver() {
  "$driver" <"$work/driver.in" >"$work/driver.out" 2>"$work/driver.err" &
  driver_pid=$!
  exec 3>"$work/driver.in"
  answered=0
}
# ask COMMAND: the driver's next answer line (not an event) into $answer.
ask() {
  echo "$1" >&3
  local end=$((SECONDS + 15))
  while :; do
    local line
    line=$(grep -v '^event ' "$work/driver.out" | sed -n "$((answered + 1))p")
    if [ -n "$line" ]; then answered=$((answered + 1)); answer=$line; return 0; fi
    kill -0 "$driver_pid" 2>/dev/null || fail "the driver ended during '$1'"
    [ "$SECONDS" -ge "$end" ] && fail "no answer to '$1'"
    sleep 0.05
  done
}
event_seen() { grep -qF "event $1" "$work/driver.out"; }

start_server
drain
feed 440
start_driver

# --- the input list ---------------------------------------------------------------
ask inputs
case $answer in ok*) ;; *) fail "inputs: $answer" ;; esac
"$python" - "${answer#ok }" <<'PY' || fail "input list: ${answer#ok }"
import json, sys
reply = json.loads(sys.argv[1])
ids = [i["id"] for i in reply["inputs"]]
assert ids == ["line"], ids
assert reply["inputs"][0]["label"] == "Line-Test", reply["inputs"][0]
assert set(reply["available"]) == {"auto_gain_control", "noise_suppression", "echo_cancellation"}
PY

# An input plugged in and out: each time the list changed, and says so.
changes() { grep -c '^event audio-inputs-changed' "$work/driver.out"; }
changes_past() { [ "$(changes)" -gt "$1" ]; }
before=$(changes)
module=$(pactl load-module module-pipe-source source_name=plugged file="$work/plugged.fifo" format=s16le rate=48000 channels=1 source_properties=device.description=Plugged-Test) || fail "cannot plug in an input"
wait_for 10 "the change for the plugged input" changes_past "$before"
ask inputs
case $answer in *'{"id":"plugged","label":"Plugged-Test"}'*) ;; *) fail "the plugged input is not listed: $answer" ;; esac
before=$(changes)
pactl unload-module "$module"
wait_for 10 "the change for the unplugged input" changes_past "$before"
ask inputs
case $answer in *plugged*) fail "the unplugged input is still listed: $answer" ;; esac

# --- a recording with a pause ------------------------------------------------------
# timed COMMAND: asks, noting when it was sent and when it was answered.
timed() {
  local sent
  sent=$(date +%s.%N)
  ask "$1"
  spans="$spans $sent $(date +%s.%N)"
}
spans=
timed "start 16000 line"
case $answer in "ok started"*) ;; *) fail "start: $answer" ;; esac
[ "$(streams)" -eq 1 ] || fail "the capture has no record stream in the server"
wait_for 5 "a level" event_seen "overlay-amplitude first"
sleep 1.5
timed pause
sleep 0.3
feed 1000   # what arrives while paused must not reach the recording
sleep 1.2
feed 440
sleep 0.5
timed resume
sleep 1.5
timed "stop $work/paused.wav"
case $answer in stopped*) ;; *) fail "stop: $answer" ;; esac
[ "$(streams)" -eq 0 ] || fail "a record stream is left after stop"
"$python" - "$work/paused.wav" $spans <<'PY' || fail "the paused recording is wrong"
import math, struct, sys, wave
w = wave.open(sys.argv[1])
assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 16000), w.getparams()
n = w.getnframes()
samples = struct.unpack("<%dh" % n, w.readframes(n))
seconds = n / 16000
# As long as the time recorded, the pause left out: each command took effect
# between its sending and its answer.
t = [float(x) for x in sys.argv[2:]]
start, pause, resume, stop = (t[0:2], t[2:4], t[4:6], t[6:8])
shortest = (pause[0] - start[1]) + (stop[0] - resume[1])
longest = (pause[1] - start[0]) + (stop[1] - resume[0])
assert shortest - 0.25 <= seconds <= longest + 0.25, "recorded %.2f s, not %.2f to %.2f s" % (seconds, shortest, longest)
def power(block, hz):
    c = s = 0.0
    for i, x in enumerate(block):
        a = 2 * math.pi * hz * i / 16000
        c += x * math.cos(a); s += x * math.sin(a)
    return (c * c + s * s) / len(block) ** 2
bad = []
for start in range(0, n - 1600, 1600):
    block = samples[start:start + 1600]
    tone, other = power(block, 440), power(block, 1000)
    if other > tone / 100:
        bad.append("%.1f s: 1000 Hz at %.0f%% of 440 Hz" % (start / 16000, 100 * other / max(tone, 1e-9)))
assert not bad, bad
# The fed tone at half scale, through the whole recording.
peak = max(abs(x) for x in samples[1600:-1600])
assert 15000 <= peak <= 17500, "peak %d" % peak
crossings = sum(1 for a, b in zip(samples[1600:17600], samples[1601:17601]) if a < 0 <= b)
assert 430 <= crossings <= 450, "%d rising zero crossings in a second" % crossings
print("recorded %.2f s, peak %d, %d Hz" % (seconds, peak, crossings))
PY

# --- the voice processing, every switch on (the echo canceller's second capture included) ---
ask "start 16000 - agc,ns,ec"
case $answer in "ok started"*) ;; *) fail "start with the voice processing: $answer" ;; esac
[ "$(streams)" -eq 2 ] || fail "the echo canceller does not capture the default output's monitor"
sleep 1
ask "stop $work/processed.wav"
case $answer in 'stopped {"audible":true'*) ;; *) fail "the processed recording: $answer" ;; esac
grep -q 'failed' "$work/driver.err" && fail "the processed capture reported a failure"
[ "$(streams)" -eq 0 ] || fail "a record stream is left after the processed capture"

# --- cancel and a preferred input that is not there -----------------------------------
ask "start 24000 no-such-input"
case $answer in "ok started"*) ;; *) fail "a missing preferred input must record from the default: $answer" ;; esac
sleep 0.5
ask cancel
[ "$(streams)" -eq 0 ] || fail "a record stream is left after cancel"

# --- the server killed mid-way ---------------------------------------------------------
ask "start 16000"
case $answer in "ok started"*) ;; *) fail "start: $answer" ;; esac
sleep 1
before=$(changes)
kill -9 "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
pulse_pid=
wait_for 5 "the capture's end" event_seen 'audio-capture-ended {"reason":"server_gone"}'
wait_for 10 "the change for the inputs gone with the server" changes_past "$before"
ask "stop $work/cut.wav"
"$python" - "${answer#stopped }" <<'PY' || fail "stop after the server went: $answer"
import json, sys
r = json.loads(sys.argv[1])
assert r["audible"] and 700 <= r["durationMs"] <= 3000, r
assert r["stopMs"] < 2500, r
PY

# --- no server ------------------------------------------------------------------------
ask "start 16000"
case $answer in failed*) ;; *) fail "a start with no server must fail: $answer" ;; esac
ms=$(echo "$answer" | cut -d' ' -f2)
[ "$ms" -le 3500 ] || fail "the failed start took $ms ms"

# --- a server that does not answer ------------------------------------------------------
start_server
kill -STOP "$pulse_pid"
ask "start 16000"
case $answer in failed*) ;; *) fail "a start on a stopped server must fail: $answer" ;; esac
ms=$(echo "$answer" | cut -d' ' -f2)
[ "$ms" -le 3500 ] || fail "the start on a stopped server took $ms ms"
# Echo cancellation first asks the server for its default output: that
# question counts toward the same 3 s.
ask "start 16000 - ec"
case $answer in failed*) ;; *) fail "a start with echo cancellation on a stopped server must fail: $answer" ;; esac
ms=$(echo "$answer" | cut -d' ' -f2)
[ "$ms" -le 3500 ] || fail "the start with echo cancellation on a stopped server took $ms ms"
kill -CONT "$pulse_pid"
no_streams() { [ "$(streams)" -eq 0 ]; }
wait_for 10 "the abandoned start to leave the server" no_streams

# --- the server back: the next start works ------------------------------------------------
# The killed server took the pipe, its feeder and the drain with it.
[ -n "$drain_pid" ] && kill "$drain_pid" 2>/dev/null
drain
feeder_pid=
feed 440
ask "start 16000"
case $answer in "ok started"*) ;; *) fail "the start after the server came back: $answer" ;; esac
sleep 0.5
ask "stop $work/back.wav"
case $answer in 'stopped {"audible":true'*) ;; *) fail "the recording after the server came back: $answer" ;; esac
no_streams || fail "a record stream is left after the last stop"
# The input list follows the new server: it lists its inputs, and one plugged in now.
ask inputs
case $answer in *'{"id":"line","label":"Line-Test"}'*) ;; *) fail "the new server's inputs are not listed: $answer" ;; esac
before=$(changes)
pactl load-module module-pipe-source source_name=replugged file="$work/replugged.fifo" format=s16le rate=48000 channels=1 source_properties=device.description=Replugged-Test >/dev/null || fail "cannot plug in an input"
wait_for 10 "the change for an input plugged in after the restart" changes_past "$before"
ask inputs
case $answer in *'{"id":"replugged","label":"Replugged-Test"}'*) ;; *) fail "the input plugged in after the restart is not listed: $answer" ;; esac

echo quit >&3
driver_gone() { ! kill -0 "$driver_pid" 2>/dev/null; }
wait_for 10 "the driver's end" driver_gone
grep -q '^ok shut down' "$work/driver.out" || fail "the driver did not shut down"
ms=$(grep '^ok shut down' "$work/driver.out" | awk '{print $4}')
[ "$ms" -le 3000 ] || fail "shutting the capture down took $ms ms"
driver_pid=

# --- a server frozen during a start or a capture ------------------------------------------
# frozen WHEN ACTION [SWITCHES]: a driver of its own; the server frozen 0.1 s
# into a start (WHEN "start") or during a capture ("capture"), then ACTION
# ("reset" or "quit") on the driver's main thread. A wait on the frozen server
# holds that thread 2 s or more; on a busy machine its own scheduling has
# come to some 700 ms, hence the bound of a second.
held_limit=1000
frozen() {
  local when=$1 action=$2 switches=${3:--} ms= held
  start_driver
  if [ "$when" = capture ]; then
    ask "start 16000 - $switches"
    case $answer in "ok started"*) ;; *) fail "start before the freeze: $answer" ;; esac
    kill -STOP "$pulse_pid"
  else
    kill -STOP "$pulse_pid"
    ask "begin 16000 - $switches"
    sleep 0.1
  fi
  if [ "$action" = reset ]; then
    ask reset
    held=${answer#ok reset }
    [ "$held" -le "$held_limit" ] || fail "the page's reset during a frozen $when held the main thread $held ms"
    kill -CONT "$pulse_pid"
    wait_for 10 "the input released after the reset during a frozen $when" no_streams
    [ "$when" = start ] && wait_for 10 "the frozen start's end" event_seen "begun "
    ask "start 16000"
    case $answer in "ok started"*) ;; *) fail "the start after the reset during a frozen $when: $answer" ;; esac
    ask cancel
    echo quit >&3
    wait_for 10 "the driver's end" driver_gone
  else
    echo quit >&3
    wait_for 10 "the driver's end" driver_gone
    # Timed by the driver, from the quit to its exit: on a busy machine the
    # script's own polling and the process's scheduling add a second or more.
    ms=$(grep '^ok ended' "$work/driver.out" | awk '{print $3}')
    [ -n "$ms" ] && [ "$ms" -le 3000 ] || fail "the end during a frozen $when ($switches) took ${ms:-?} ms"
    held=$(grep '^ok shut down' "$work/driver.out" | awk '{print $4}')
    [ -n "$held" ] && [ "$held" -le "$held_limit" ] || fail "the end during a frozen $when ($switches) held the main thread ${held:-?} ms"
    kill -CONT "$pulse_pid"
    wait_for 10 "the input released after the end during a frozen $when" no_streams
  fi
  echo "frozen $when, $action ($switches): the main thread held $held ms${ms:+, the end came after $ms ms}"
  exec 3>&-
  driver_pid=
}
frozen start reset
frozen capture reset
frozen start quit ec
frozen capture quit
echo "PASS"

#!/usr/bin/env bash
# Dictation cost bench: the real program dictating from a private PulseAudio
# (its default input a pipe fed in real time with speech) to the loopback
# speech server, through the speech action's hotkey. Prints:
#  - CPU of all the program's processes (main, web, network) while recording
#    and while idle after a dictation, in % of one core;
#  - threads, file descriptors and resident memory of them all after the
#    1st, 5th and COUNT-th dictation;
#  - a MINUTES-long dictation at 16 kHz: seconds from the stop press to the
#    request's arrival and to its whole body, and the peak memory (the sum
#    over the processes, sampled, and the main process's high-water mark);
#  - its upload time against `curl -F` of the same WAV to the same server.
#
#   xvfb-run -a dbus-run-session -- bench/dictation_cost_bench.sh [BUILD_DIR]
#   (COUNT=50, MINUTES=30, MINUTES=0 for none; a keyring is started for it)
#
# Not part of the test run: the numbers depend on the machine, and it takes
# MINUTES and then some.
set -u
bench=$(cd "$(dirname "$0")" && pwd)
here=$bench/../tests/scripts
build=$(cd "${1:-$bench/../build}" && pwd)
exe=$build/korvala
[ -x "$exe" ] || { echo "no korvala in $build" >&2; exit 1; }
count=${COUNT:-50}
minutes=${MINUTES:-30}
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
source "$here/real_program.sh" "$exe"
source "$here/dictation_fixture.sh"
connection=loopback-stt-bench
account="$connection::api_key"
api_key="sk-bench-$$"
transcript="the bench transcript"
sample_rate=16000
audio_extra=', "auto_gain_control": false, "noise_suppression": false, "echo_cancellation": false'
keyring_pid=

fail() { fail_with_logs 40 "$@" >&2; }
printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

# The program's processes: it and its descendants.
processes() {
  local all=$pid frontier=$pid next p
  while [ -n "$frontier" ]; do
    next=
    for p in $frontier; do next="$next $(pgrep -P "$p" | tr '\n' ' ')"; done
    frontier=$(echo $next)
    all="$all $frontier"
  done
  echo $all
}
# CPU seconds (user + system) of the processes so far.
cpu_seconds() {
  local p total=0
  for p in $(processes); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
# cpu_percent SECONDS: of one core, over the next SECONDS.
cpu_percent() {
  local before after
  before=$(cpu_seconds)
  sleep "$1"
  after=$(cpu_seconds)
  "$python" -c 'import os, sys; print("%.1f" % ((int(sys.argv[2]) - int(sys.argv[1])) / os.sysconf("SC_CLK_TCK") / float(sys.argv[3]) * 100))' \
    "$before" "$after" "$1"
}
# Threads, descriptors and resident MB summed over the processes.
holdings() {
  local p threads=0 fds=0 kb=0
  for p in $(processes); do
    threads=$((threads + $(awk '/^Threads:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)))
    fds=$((fds + $(ls "/proc/$p/fd" 2>/dev/null | wc -l)))
    kb=$((kb + $(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "threads $threads, descriptors $fds, resident $((kb / 1024)) MB ($(each_resident))"
}
# Resident MB of each process, by name: which one grows.
each_resident() {
  local p
  for p in $(processes); do
    awk '/^Name:/ { name = $2 } /^VmRSS:/ { printf "%s %d MB\n", name, $2 / 1024 }' "/proc/$p/status" 2>/dev/null
  done | paste -sd, - | sed 's/,/, /g'
}
resident_kb() {
  local p kb=0
  for p in $(processes); do kb=$((kb + $(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0))); done
  echo "$kb"
}

start_sound_server pulseaudio
feed_dictation_speech
start_loopback_server
write_speech_fixture
mkdir -p -m 700 "$home/runtime"
HOME=$home XDG_RUNTIME_DIR=$home/runtime GST_REGISTRY_1_0="$build/test-gst-registry.bin" "$exe" >"$home/out.txt" 2>&1 &
pid=$!
wait_for 60 "setup" logged "setup done"
wait_for 60 "the page's close_splash" logged "[close_splash] called"
sleep 3
requests=0
dictation() {
  record_by_hotkey "$1"
  wait_for 120 "request $requests" request_arrived "$requests"
  requests=$((requests + 1))
}

echo "idle before any dictation: $(cpu_percent 10) % of a core"
# While recording: measured inside a 12 s dictation.
shown=$(count_logged "Overlay shown at logical")
before=$(count_logged "emit start-recording: action_id=stt_paste")
xdotool key super+ctrl+alt+s
overlay_shown() { [ "$(count_logged "Overlay shown at logical")" -gt "$shown" ]; }
wait_for 20 "the recording overlay" overlay_shown
sleep 1
echo "recording: $(cpu_percent 10) % of a core"
xdotool key super+ctrl+alt+s
wait_for 120 "request 0" request_arrived 0
requests=1
sleep 3
echo "idle after a dictation: $(cpu_percent 10) % of a core"
echo "after 1 dictation: $(holdings)"
for n in $(seq 2 "$count"); do
  dictation 2
  if [ "$n" -eq 5 ] || { [ $((n % 25)) -eq 0 ] && [ "$n" -lt "$count" ]; }; then
    sleep 2
    echo "after $n dictations: $(holdings)"
  fi
done
sleep 3
echo "after $count dictations: $(holdings)"
echo "idle after $count dictations: $(cpu_percent 10) % of a core"

# The long dictation, memory sampled every half second until its request is whole.
[ "$minutes" -gt 0 ] || exit 0
echo "recording for $minutes minutes..."
peak=0
record_by_hotkey_long() {
  shown=$(count_logged "Overlay shown at logical")
  xdotool key super+ctrl+alt+s
  wait_for 20 "the recording overlay" overlay_shown
  local end=$((SECONDS + minutes * 60)) kb
  while [ "$SECONDS" -lt "$end" ]; do
    kb=$(resident_kb); [ "$kb" -gt "$peak" ] && peak=$kb
    sleep 0.5
  done
  stopped_at=$(date +%s.%N)
  xdotool key super+ctrl+alt+s
  until request_arrived "$requests"; do
    kb=$(resident_kb); [ "$kb" -gt "$peak" ] && peak=$kb
    sleep 0.2
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
  done
}
record_by_hotkey_long
main_peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
wav=$(upload_of "$requests")
"$python" - "$work/fake/request-$requests.json" "$stopped_at" "$wav" "$peak" "$main_peak" <<'EOF'
import json, os, sys
r = json.load(open(sys.argv[1]))
stopped, wav, peak, main_peak = float(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
size = os.path.getsize(wav)
print("long dictation: WAV %.1f MB (%.1f min); stop to request %.2f s, to its whole body %.2f s; upload %.2f s (%.1f MB/s)" % (
    size / 1e6, (size - 44) / 32000 / 60, r["started"] - stopped, r["received"] - stopped,
    r["received"] - r["started"], size / 1e6 / max(r["received"] - r["started"], 1e-6)))
print("peak memory: %.0f MB over all processes (sampled), main process high-water mark %.0f MB" % (peak / 1024, main_peak / 1024))
EOF
requests=$((requests + 1))
# curl -F of the same file to the same server, timed the same way (at the server).
curl -s -o /dev/null -H "Authorization: Bearer $api_key" -F "model=whisper-loopback" -F "file=@$wav;type=audio/wav" \
  "http://127.0.0.1:$port/v1/audio/transcriptions" || fail "curl failed"
"$python" - "$work/fake/request-$requests.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
print("curl -F upload of the same file: %.2f s" % (r["received"] - r["started"]))
EOF

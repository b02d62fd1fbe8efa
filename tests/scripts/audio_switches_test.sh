#!/usr/bin/env bash
# Each of the three audio switches takes effect in the real program's
# recordings, with the other two off, on a real sound server (ARG 2:
# pulseaudio, the default, or pipewire) whose default input is a pipe fed in
# real time; ARG 3 picks some of the cases (default "gain noise echo"):
#  - gain control lifts a quiet voice (about -45 dBFS) by at least 6 dB;
#  - noise suppression lowers a steady hiss by at least 6 dB;
#  - echo cancellation: a far-end voice that the test plays to the default
#    output comes back about 50 ms later and 6 dB down into a microphone of
#    its own (the default input for this case), with a near-end voice taking
#    turns with it; the far end alone comes out at
#    least 10 dB lower, and the near voice alone within 3 dB of its level
#    with every switch off (a canceller that silences everything must not
#    pass).
set -u
server=${2:-pulseaudio}
cases=${3:-gain noise echo}
source "$(dirname "$0")/dictation_fixture.sh"
command -v parec >/dev/null && command -v pacat >/dev/null || { echo "needs parec and pacat"; exit 77; }
gst-inspect-1.0 webrtcdsp >/dev/null 2>&1 || { echo "needs the webrtcdsp element"; exit 77; }
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-switches-$$-$RANDOM"
transcript="the switches transcript $$"
sample_rate=16000
player_pid=
pacat_pid=
parec_pid=
room_pid=

stop_echo() {
  local p
  for p in $parec_pid $pacat_pid $player_pid $room_pid; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  # A case after this one records the pipe again.
  [ -n "$room_pid" ] && pactl set-default-source line >/dev/null 2>&1
  parec_pid= pacat_pid= player_pid= room_pid=
}
trap 'stop_echo; stop_dictation' EXIT
fail() { fail_with_logs 60 "$@"; }

start_sound_server "$server"
start_loopback_server
requests=0

# dictate_with SWITCH SECONDS: the program started with SWITCH on (the others
# off), one hotkey dictation of SECONDS; sets wav to what reached the server.
dictate_with() {
  local on
  audio_extra=
  for on in auto_gain_control noise_suppression echo_cancellation; do
    if [ "$on" = "$1" ]; then audio_extra="$audio_extra, \"$on\": true"; else audio_extra="$audio_extra, \"$on\": false"; fi
  done
  rm -f "$log"
  write_speech_fixture
  start_program
  wait_for 60 "the page's close_splash" page_closed_splash
  record_by_hotkey "$2"
  wait_for 60 "request $requests at the loopback speech server" request_arrived "$requests"
  wav=$(upload_of "$requests")
  requests=$((requests + 1))
  stop_program
}

# --- gain control: a quiet voice -------------------------------------------------
gain_case() {
  speech "$work/quiet.raw" -24 "Please send the quarterly report to the finance team before Friday, and call me back."
  feed file "$work/quiet.raw"
  dictate_with auto_gain_control 9
  lift=$("$python" "$here/sound_analysis.py" gain "$wav" "$work/quiet.raw" "$source_rate" periodic loud) ||
    fail "cannot measure the gain"
  echo "gain control: the quiet voice came out $lift dB louder"
  "$python" -c 'import sys; sys.exit(0 if float(sys.argv[1]) >= 6 else 1)' "$lift" ||
    fail "gain control lifted a quiet voice by $lift dB only"
}

# --- noise suppression: a steady hiss with a voice now and then -------------------------------
noise_case() {
  speech "$work/voice.raw" -6 "The quick brown fox jumps over the lazy dog."
  sox -t raw -r "$source_rate" -e signed -b 16 -c 1 "$work/voice.raw" -t raw "$work/voice-gaps.raw" pad 0 3
  seconds=$(sox -t raw -r "$source_rate" -e signed -b 16 -c 1 "$work/voice-gaps.raw" -n stat 2>&1 | awk '/Length/ {print $3}')
  sox -n -r "$source_rate" -c 1 -b 16 -e signed "$work/hiss.wav" synth "$seconds" whitenoise vol -35dB
  sox -m -v 1 -t raw -r "$source_rate" -e signed -b 16 -c 1 "$work/voice-gaps.raw" -v 1 "$work/hiss.wav" \
    -t raw "$work/hissy.raw" || fail "sox failed"
  feed file "$work/hissy.raw"
  dictate_with noise_suppression 9
  drop=$("$python" "$here/sound_analysis.py" gain "$wav" "$work/hissy.raw" "$source_rate" periodic noise \
    "$work/voice-gaps.raw") || fail "cannot measure the hiss"
  echo "noise suppression: the hiss came out $drop dB"
  "$python" -c 'import sys; sys.exit(0 if float(sys.argv[1]) <= -6 else 1)' "$drop" ||
    fail "noise suppression changed a steady hiss by $drop dB only"
}

# --- echo cancellation: what the default output plays comes back into the input -------------------
echo_case() {
  # The echo path takes the feeder's place; the pipe is not recorded here.
  stop_feeder
  # The far end pauses long enough for the near voice's turn (about 6 s).
  speech "$work/far-voice.raw" 0 "Good morning everyone, this is the remote speaker talking over the line. Can you hear me clearly now?"
  sox -t raw -r "$source_rate" -e signed -b 16 -c 1 "$work/far-voice.raw" -t raw "$work/far.raw" pad 0 7
  speech "$work/near.raw" -6 "The quick brown fox jumps over the lazy dog while seven wizards box the jukebox."
  mkfifo "$work/far.fifo" "$work/heard.fifo"
  # The room: played, heard and fed back ahead of any load, as a room is.
  nice -n -10 pacat --raw --format=s16le --rate="$source_rate" --channels=1 -d speakers --latency-msec=20 \
    <"$work/far.fifo" &
  pacat_pid=$!
  nice -n -10 "$python" -c 'import sys
far = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    while True:
        out.write(far)
        out.flush()' "$work/far.raw" "$work/far.fifo" &
  player_pid=$!
  nice -n -10 parec --raw --format=s16le --rate="$source_rate" --channels=1 -d speakers.monitor --latency-msec=10 \
    >"$work/heard.fifo" &
  parec_pid=$!
  # The microphone the echo comes back into is not the pipe source: PipeWire's
  # gives back neither what was written, sample for sample, nor a steady delay
  # (it drops and inserts whole cycles), and PulseAudio's hands the pipe on in
  # bursts as long as the pipe holds; a room's echo is steady. The room is a
  # sink of its own that the echo path plays into, and the microphone a source
  # made of what that sink plays. That way has some 25-40 ms of its own (the
  # monitor's and the player's buffers), so the echo path holds 20 ms in small
  # blocks and keeps the player's pipe nearly empty: the echo comes back about
  # 50 ms after the output played it, as the capture hears the two. (Past
  # about 80 ms the canceller no longer finds the echo at all.)
  pactl load-module module-null-sink sink_name=room >/dev/null || fail "no sink for the room"
  pactl load-module module-remap-source master=room.monitor source_name=mic >/dev/null ||
    fail "no microphone in the room"
  mic_is_default() { pactl set-default-source mic 2>/dev/null && [ "$(pactl get-default-source 2>/dev/null)" = mic ]; }
  wait_for 20 "the room's microphone as the default input" mic_is_default
  mkfifo "$work/room.fifo"
  nice -n -10 pacat --raw --format=s16le --rate="$source_rate" --channels=1 -d room --latency-msec=10 \
    <"$work/room.fifo" &
  room_pid=$!
  rm -f "$work/sound/feeding"
  nice -n -10 "$python" "$here/echo_path.py" "$work/room.fifo" "$source_rate" 20 "$work/near.raw" "$work/echo" \
    "$work/sound/feeding" <"$work/heard.fifo" 2>"$work/sound/echo_path.log" &
  feeder_pid=$!
  wait_for 20 "the echo path" test -e "$work/sound/feeding"
  dictate_with none 16
  # Unprocessed, the recording holds both parts as fed: they place it.
  near_off=$("$python" "$here/sound_analysis.py" near "$wav" "$work/echo.near" "$work/echo.far" "$source_rate" "$wav") ||
    fail "cannot measure the near voice with every switch off"
  dictate_with echo_cancellation 16
  left=$("$python" "$here/sound_analysis.py" echo "$wav" "$work/echo.near" "$work/echo.far" "$source_rate") ||
    fail "cannot measure the echo"
  near_on=$("$python" "$here/sound_analysis.py" near "$wav" "$work/echo.near" "$work/echo.far" "$source_rate") ||
    fail "cannot measure the near voice"
  echo "echo cancellation: the far end alone came out $left dB; the near voice alone $near_on dB, $near_off dB with every switch off"
  "$python" -c 'import sys; sys.exit(0 if float(sys.argv[1]) <= -10 else 1)' "$left" ||
    fail "echo cancellation lowered the far end by $left dB only"
  "$python" -c 'import sys; sys.exit(0 if abs(float(sys.argv[1]) - float(sys.argv[2])) <= 3 else 1)' "$near_on" "$near_off" ||
    fail "echo cancellation changed the near voice by more than 3 dB ($near_on dB against $near_off dB)"
  stop_echo
}

for case in $cases; do
  "${case}_case"
done
echo ok

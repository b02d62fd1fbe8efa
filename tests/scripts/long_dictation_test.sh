#!/usr/bin/env bash
# A long dictation is transcribed by a slow server: the real program on a
# desktop (openbox, mousepad) and a real PulseAudio whose default input is a
# pipe fed with speech in real time records two minutes through the speech
# action's hotkey; the loopback speech server answers 62 s after the upload
# has arrived, longer than a request's usual time-out of 60 s. The transcript
# must reach the clipboard, where the action puts it.
set -u
source "$(dirname "$0")/dictation_fixture.sh"
server=pulseaudio
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-long-dictation-$$-$RANDOM"
transcript="the long dictation transcript $$"
sample_rate=16000
answer_delay=62
recording_seconds=120

start_sound_server "$server"
feed_dictation_speech
start_on_desktop
focus_editor

record_by_hotkey "$recording_seconds"
wait_for 60 "the recording at the loopback speech server" request_arrived 0
# When the server had the whole upload.
arrived=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["received"])' "$work/fake/request-0.json")
since_arrival() { "$python" -c 'import sys, time; print("%.1f" % (time.time() - float(sys.argv[1])))' "$arrived"; }
wav=$(upload_of 0)
[ -n "$wav" ] || fail "the request has no file"
seconds=$("$python" -c 'import os, sys; print("%.1f" % ((os.path.getsize(sys.argv[1]) - 44) / 2 / int(sys.argv[2])))' \
  "$wav" "$sample_rate")
echo "a recording of $seconds s reached the server"
"$python" -c 'import sys; sys.exit(float(sys.argv[1]) < float(sys.argv[2]) - 5)' "$seconds" "$recording_seconds" ||
  fail "the upload holds $seconds s, not the $recording_seconds s recorded"

clipboard_has() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$transcript" ]; }
transcript_used() {
  if grep -F "request failed:" "$log" >"$work/failed" 2>/dev/null; then
    fail "the transcription failed $(since_arrival) s after the upload had arrived: $(cat "$work/failed")"
  fi
  clipboard_has
}
wait_for $((answer_delay + 60)) "the transcript in the clipboard" transcript_used
echo "the transcript was used $(since_arrival) s after the upload had arrived"
[ ! -e "$work/fake/request-1.json" ] || fail "more requests than recordings"
stop_cleanly
echo ok

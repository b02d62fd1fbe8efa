#!/usr/bin/env bash
# The real program when its sound server (ARG 2: pulseaudio or pipewire) goes
# away, on a desktop (openbox, mousepad):
#  - stopped before a recording: the panel's microphone button shows the
#    microphone error line, the hotkey's overlay goes away, nothing is sent;
#  - stopped during a hotkey dictation: what was captured up to then reaches
#    the loopback speech server, and nothing hangs;
#  - once the server is back, the next hotkey dictation works.
set -u
source "$(dirname "$0")/dictation_fixture.sh"
server=${2:-pulseaudio}
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-server-gone-$$-$RANDOM"
transcript="the server gone transcript $$"
sample_rate=16000
audio_extra=', "auto_gain_control": false, "noise_suppression": false, "echo_cancellation": false'

overlay_hidden_times() { count_logged "hide_recording_overlay: moving overlay offscreen"; }

start_sound_server "$server"
speech "$work/speech.raw" -3 "Please send the quarterly report to the finance team before Friday."
feed file "$work/speech.raw"
start_on_desktop

# --- 1. no sound server ---------------------------------------------------------------
stop_sound_server
# The editor, focused last, may lie over the panel.
show_main
"$python" "$here/page_element.py" 30 "click:Start Recording" "text:Microphone access denied" >"$work/error-line" 2>&1 ||
  fail "no microphone error line from the panel: $(tail -n 20 "$work/error-line")"
hidden=$(overlay_hidden_times)
focus_editor
xdotool key super+ctrl+alt+s
overlay_gone() { [ "$(overlay_hidden_times)" -gt "$hidden" ]; }
wait_for 30 "the overlay to go after a failed start" overlay_gone
sleep 1
request_arrived 0 && fail "a failed start sent a request"

# --- 2. the server goes during a dictation ----------------------------------------------
restart_sound_server
feed file "$work/speech.raw"
focus_editor
shown=$(count_logged "Overlay shown at logical")
hidden=$(overlay_hidden_times)
reference_for 0
pressed_at=$(date +%s.%N)
xdotool key super+ctrl+alt+s
overlay_shown() { [ "$(count_logged "Overlay shown at logical")" -gt "$shown" ]; }
wait_for 20 "the recording overlay" overlay_shown
sleep 3
stop_sound_server
gone_at=$(date +%s.%N)
wait_for 30 "what was captured at the loopback speech server" request_arrived 0
wait_for 30 "the overlay to go" overlay_gone
wav=$(upload_of 0)
seconds=$("$python" -c 'import os, sys; print("%.2f" % ((os.path.getsize(sys.argv[1]) - 44) / 2 / 16000))' "$wav")
# At most from the press to the server's end (the overlay follows the
# capture's start), and what the feeder left in the pipe (64 KiB, 0.7 s).
"$python" -c 'import sys; s, a, b = map(float, sys.argv[1:]); sys.exit(0 if 1.5 <= s <= b - a + 0.7 else 1)' \
  "$seconds" "$pressed_at" "$gone_at" ||
  fail "$seconds s sent of about 3 s recorded before the server went"
# Up to where the server went, it is what was fed.
whole "$wav" 0 0.5 || fail "the recording cut short is not what the source gave"

# --- 3. the server is back: the next press works ------------------------------------------
restart_sound_server
feed file "$work/speech.raw"
focus_editor
reference_for 1
record_by_hotkey 3
wait_for 60 "the dictation after the server came back" request_arrived 1
whole "$(upload_of 1)" 1 || fail "the dictation after the server came back is not what the source gave"
stop_cleanly
echo ok

#!/usr/bin/env bash
# Every dictation of a session is recorded whole, on a real desktop (openbox,
# mousepad) and a real sound server (ARG 2: pipewire or pulseaudio) whose
# default input is a pipe fed in real time with speech, while busy processes
# load every CPU but one during the recordings: three hotkey dictations, with
# the main window shown and put away (ARG 3, the window mode: usually_tray
# hides it, usually_taskbar iconifies it), and panel recordings between them.
# Each reaches the loopback speech server, and each WAV is what was fed:
# aligned within 2 samples at every second, no 20 ms of exact zeros, every
# 100 ms of speech within 1 dB of the level fed. All switches are off.
# PipeWire's pipe source itself drops and repeats audio under load: there each
# WAV is held to a reference, the same source recorded beside the program by
# the server's own client, by the same measures (zeros the reference has
# too excepted); how the reference compares with the feed is only printed.
set -u
source "$(dirname "$0")/dictation_fixture.sh"
server=${2:-pulseaudio}
window_mode=${3:-usually_tray}
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-dictation-$$-$RANDOM"
transcript="the dictation transcript $$"
sample_rate=16000
audio_extra=', "auto_gain_control": false, "noise_suppression": false, "echo_cancellation": false'

start_sound_server "$server"
feed_dictation_speech
start_on_desktop

# dictate N HOW: recording N (from 0) under load, then the load goes, until
# its request arrives; on PipeWire the reference spans all of it.
dictate() {
  local n=$1
  shift
  reference_for "$n"
  load_machine
  "$@"
  unload_machine
  wait_for 60 "request $n at the loopback speech server" request_arrived "$n"
  stop_reference
}

# 1. hotkey, the main window shown.
focus_editor
dictate 0 record_by_hotkey 4
# 2. the panel, the window shown from the status item.
show_main
dictate 1 record_by_panel 4 "$transcript"
# 3. hotkey, the window put away: iconified where the window mode keeps it
# in the taskbar, closed by the window manager's close (to the tray) else.
show_main
if [ "$window_mode" = usually_taskbar ]; then
  iconify_main
else
  xdotool windowactivate --sync "$(main_window)"
  xdotool key --clearmodifiers alt+F4
  wait_for 20 "the main window to hide" main_in_state Withdrawn
fi
focus_editor
dictate 2 record_by_hotkey 4
# 4. the panel again.
show_main
dictate 3 record_by_panel 4 "$transcript"
# 5. hotkey, the window as the panel's answer left it.
echo "the main window is $(window_state "$(main_window)") for the last dictation"
focus_editor
dictate 4 record_by_hotkey 4
sleep 1
[ ! -e "$work/fake/request-5.json" ] || fail "more requests than recordings"

failed=
for n in 0 1 2 3 4; do
  wav=$(upload_of "$n")
  [ -n "$wav" ] || fail "request $n has no file"
  echo "recording $n:"
  whole "$wav" "$n" || failed="$failed $n"
done
[ -z "$failed" ] || fail "recordings$failed are not what the source gave"
stop_cleanly
echo ok

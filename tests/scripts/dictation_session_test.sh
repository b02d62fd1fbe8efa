#!/usr/bin/env bash
# Every dictation of a session is recorded whole, on a real desktop (openbox,
# mousepad) and a real sound server (ARG 2: pipewire or pulseaudio) whose
# default input is a pipe fed in real time with speech, while busy processes
# load every CPU but one during the recordings: three hotkey dictations, with
# the main window shown and put away (ARG 3, the window mode: usually_tray
# hides it, usually_taskbar iconifies it), and panel recordings between them. Each reaches the loopback speech server, and each WAV is what was
# fed: aligned within 2 samples at every second, no 20 ms of exact zeros,
# every 100 ms of speech within 1 dB of the level fed. All switches are off.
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
speech "$work/speech.raw" -3 "Please send the quarterly report to the finance team before Friday. \
The quick brown fox jumps over the lazy dog while seven wizards quietly box the jukebox."
feed file "$work/speech.raw"
start_on_desktop

# dictate HOW: one recording under load, then the load goes.
dictate() {
  load_machine
  "$@"
  unload_machine
}
expect_request() {
  wait_for 60 "request $1 at the loopback speech server" request_arrived "$1"
}

# 1. hotkey, the main window shown.
focus_editor
dictate record_by_hotkey 4
expect_request 0
# 2. the panel, the window shown from the status item.
show_main
dictate record_by_panel 4
expect_request 1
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
dictate record_by_hotkey 4
expect_request 2
# 4. the panel again.
show_main
dictate record_by_panel 4
expect_request 3
# 5. hotkey, the window as the panel's answer left it.
echo "the main window is $(window_state "$(main_window)") for the last dictation"
focus_editor
dictate record_by_hotkey 4
expect_request 4
sleep 1
[ ! -e "$work/fake/request-5.json" ] || fail "more requests than recordings"

failed=
for n in 0 1 2 3 4; do
  wav=$(upload_of "$n")
  [ -n "$wav" ] || fail "request $n has no file"
  echo "recording $n:"
  "$python" "$here/sound_analysis.py" faithful "$wav" "$work/speech.raw" "$source_rate" periodic || failed="$failed $n"
done
[ -z "$failed" ] || fail "recordings$failed are not what was fed"
stop_cleanly
echo ok

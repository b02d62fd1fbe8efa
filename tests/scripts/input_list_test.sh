#!/usr/bin/env bash
# The settings' microphone list of the real program on PipeWire (with its
# pulse server), the program able to reach PipeWire itself and PipeWire's own
# GStreamer plugin installed (its device provider lists every input a second
# time, as PipeWire nodes): each input once, by its description, no monitor of
# an output; an input added and then removed while the settings view is open
# comes and goes in the open list. (The list shows only with two inputs or
# more: a second one is there from the start.)
set -u
source "$(dirname "$0")/dictation_fixture.sh"
server=${2:-pipewire}
connection=loopback-stt-$$
account="$connection::api_key"
api_key="sk-input-list-$$-$RANDOM"
transcript="unused"
sample_rate=16000

fail() {
  [ -n "${listed:-}" ] && { echo "--- the list shown"; echo "$listed"; }
  fail_with_logs 60 "$@"
}

if [ "$server" = pipewire ]; then
  gst-inspect-1.0 pipewire >/dev/null 2>&1 || { echo "needs PipeWire's GStreamer plugin"; exit 77; }
  "$python" -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null || { echo "needs GStreamer's introspection data"; exit 77; }
fi
start_sound_server "$server"
# An input of its own that only a test can plug in and out: a pipe source with
# a description (PipeWire's pulse server has no null source).
add_input() {
  pactl load-module module-pipe-source source_name="$1" file="$work/sound/$1.fifo" format=s16le rate=48000 \
    channels=1 source_properties=device.description="$2"
}
add_input studio Studio-Microphone >/dev/null || fail "cannot add the second input"
# The program reaches PipeWire as in a desktop session, where PipeWire's
# plugin sees the same inputs again.
export PIPEWIRE_RUNTIME_DIR=$work/sound/run
if [ "$server" = pipewire ]; then
  seen_by_pipewire() { "$python" "$here/pipewire_inputs.py" 2>/dev/null | grep -qx studio; }
  wait_for 20 "PipeWire's own provider to list the inputs" seen_by_pipewire
fi
feed nothing
start_loopback_server
write_speech_fixture
start_window_manager
start_program
wait_for 60 "the page's close_splash" page_closed_splash
wait_for 20 "the main window" main_in_state Normal
"$python" "$here/page_element.py" 30 "click:Settings" >/dev/null || fail "cannot open the settings view"
"$python" "$here/page_element.py" 30 "click:General" >/dev/null || fail "cannot open the General tab"

# The list as the open view shows it, one choice a line, the default first.
choices() { "$python" "$here/page_element.py" 30 "options:Microphone" 2>"$work/choices.err"; }
# list_is EXPECTED...: the choices are exactly these (in any order after the default).
list_is() {
  local got
  got=$(choices) || return 1
  listed=$got
  [ "$(printf '%s\n' "$got" | head -n 1)" = "$1" ] &&
    [ "$(printf '%s\n' "$got" | sort)" = "$(printf '%s\n' "$@" | sort)" ]
}
description() { pactl list sources | awk -v n="$1" '$1 == "Name:" { name = $2 } name == n && /Description:/ { sub(/^[^:]*: /, ""); print; exit }'; }
line_label=$(description line)
studio_label=$(description studio)
[ -n "$line_label" ] && [ "$studio_label" = Studio-Microphone ] || fail "the inputs have no description"
listed=
wait_for 60 "the list to show each input once" list_is "Default Microphone" "$line_label" "$studio_label"

# An input plugged in while the view is open.
module=$(add_input desk Desk-Microphone) || fail "cannot add an input"
wait_for 60 "the added input in the open list" list_is "Default Microphone" "$line_label" "$studio_label" \
  Desk-Microphone
# ... and pulled out again.
pactl unload-module "$module" || fail "cannot remove the input"
wait_for 60 "the removed input to leave the open list" list_is "Default Microphone" "$line_label" "$studio_label"
stop_cleanly
echo ok

#!/usr/bin/env bash
# The real program beside a text editor: while the hotkey editor in the
# settings window records, pressing another action's hotkey only records the
# keys (the action does not run, its paste does not land in the hotkey box,
# the clipboard keeps the user's text); once the editor is closed the same
# hotkey runs the action again.
set -u
source "$(dirname "$0")/real_program.sh"
source "$(dirname "$0")/desktop_session.sh"
here=$(dirname "$0")
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "needs python3-gi and Atspi"; exit 77; }

run_line="Action default_diplomatic_rewrite executed successfully"
start_window_manager
# The user's text, from an owner that goes with the test. Taken before the
# start, so the panel does not grow its preview under the pointer.
printf %s "the user's text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
xclip_pid=$!
trap 'kill "$xclip_pid" 2>/dev/null; cleanup_desktop' EXIT
users_text() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "the user's text" ]; }
wait_for 5 "the user's text in the clipboard" users_text
start_program
start_editor "alpha
"

main_shown() { main=$(xdotool search --onlyvisible --name '^Korvala$' 2>/dev/null | head -n 1); [ -n "$main" ]; }
wait_for 90 "the main window" main_shown
wait_for 90 "the page" logged "[cmd] get_clipboard_preview called"
# Raised above the text editor, so the clicks land on the page. Asked again
# each half second: the splash closing and the editor's start may take the
# focus back on a busy machine.
asked_at=0
main_active() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ] && return 0
  [ $(($(now_ms) - asked_at)) -ge 500 ] && { xdotool windowactivate "$main" 2>/dev/null; asked_at=$(now_ms); }
  return 1
}
wait_for 30 "the main window to be active" main_active
"$python" "$here/page_element.py" 30 "click:Settings" || fail "cannot open the settings view"
"$python" "$here/page_element.py" 30 "click:Actions" || fail "cannot open the Actions tab"
"$python" "$here/page_element.py" 30 "click:Edit Hotkey" || fail "cannot open a hotkey editor"
wait_for 10 "the editor's pause of the triggers" logged "Triggers paused while a trigger editor records"

# The first action's editor records; the shipped fixed-text action's hotkey
# (it pastes with Ctrl+V) is pressed into it.
dialog() { "$python" "$here/dialog_texts.py" "Edit Hotkey" 10; }
"$python" "$here/dialog_texts.py" "Edit Hotkey" 20 focused >/dev/null || fail "the hotkey editor did not take the focus"
xdotool key --clearmodifiers super+ctrl+alt+r
recorded() { case "$(dialog)" in *"| Super | Ctrl | Alt | R |"*) return 0 ;; *) return 1 ;; esac; }
wait_for 20 "the editor to record the keys" recorded
# Unpaused, the action's run and its paste follow within a second; give it well more.
sleep 2.5
logged "$run_line" && fail "the action ran while the editor recorded"
texts=$(dialog)
case "$texts" in *"| V |"*) fail "the action's paste reached the editor: $texts" ;; esac
users_text || fail "the clipboard changed while the editor recorded: $(xclip -o -selection clipboard 2>&1)"

# Closed, the editor gives the triggers back: the hotkey runs the action and
# its text lands in the text editor.
"$python" "$here/page_element.py" 10 "click:Cancel" || fail "cannot close the hotkey editor"
wait_for 10 "the triggers to resume" logged "Triggers resumed"
focus_editor
xdotool key --clearmodifiers super+ctrl+alt+r
wait_for 15 "the action's run" logged "$run_line"
pasted() { case "$(editor_text)" in *"Please correct the following text"*) return 0 ;; *) return 1 ;; esac; }
wait_for 15 "the action's text in the editor" pasted

stop_cleanly
echo ok

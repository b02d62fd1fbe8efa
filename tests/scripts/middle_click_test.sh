#!/usr/bin/env bash
# The real program with its shipped actions beside a text editor: a middle
# click, the desktop's paste of the selection, reaches only the editor. The
# selected word stays and is pasted where the click landed; no action runs.
set -u
source "$(dirname "$0")/real_program.sh"
source "$(dirname "$0")/desktop_session.sh"

start_window_manager
# An empty clipboard of the test's own: an earlier test's text still served
# there would be pasted into the editor by the plain-paste hotkey below.
printf '' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
clear_pid=$!
trap 'kill "$clear_pid" 2>/dev/null; cleanup_desktop' EXIT
start_program
start_editor "alpha
beta
"
# The listener is live: the plain-paste hotkey reaches the program (with
# nothing in the clipboard and nothing selected it pastes nothing).
xdotool key --clearmodifiers super+ctrl+alt+p
wait_for 10 "the plain-paste hotkey" logged "Action paste_plain "
runs_before=$(grep -c "Action .* executed successfully\|Action .* failed" "$log")
sleep 0.4  # past the gap the program keeps between two triggers

# Select "alpha" (the editor owns the primary selection) and middle-click
# below the text.
focus_editor
xdotool key --clearmodifiers ctrl+Home shift+ctrl+Right
selected() { [ "$(xclip -o -selection primary 2>/dev/null)" = alpha ]; }
wait_for 10 "the word to be selected" selected
eval "$(xdotool getwindowgeometry --shell "$editor")"
xdotool mousemove --window "$editor" $((WIDTH / 2)) $((HEIGHT * 3 / 4)) click 2
edited() { case "$(editor_title)" in '*'*) return 0 ;; *) return 1 ;; esac; }
wait_for 10 "the editor's paste of the selection" edited

# Every input up to here has reached the listener, and every run it started
# has pasted, once the next hotkey's own paste is in the editor: runs paste
# one after another.
sleep 0.4
printf %s zeta | xclip -selection clipboard -i
xdotool key --clearmodifiers ctrl+End super+ctrl+alt+p
control_pasted() { editor_text | grep -q zeta; }
end=$((SECONDS + 10))
until control_pasted || [ "$SECONDS" -ge "$end" ]; do sleep 0.1; done
runs=$(grep -c "Action .* executed successfully\|Action .* failed" "$log")
[ "$runs" -eq $((runs_before + 1)) ] || fail "the middle click ran an action: $(grep 'Action ' "$log")"
control_pasted || fail "the second plain-paste hotkey pasted nothing: $(editor_text)"

text=$(editor_text)
case "$text" in
  *"Please correct the following text"*) fail "an action's text landed in the editor: $text" ;;
esac
[ "$(printf '%s\n' "$text" | head -n 1)" = alpha ] || fail "the selected word changed: $text"
[ "$(printf '%s\n' "$text" | grep -c alpha)" -eq 2 ] || fail "the click did not paste the selection: $text"
# The shipped actions, as written at the first start, leave the button free.
grep -q '"middle"' "$home/.korvala/actions.json" && fail "a shipped action is bound to the middle button"

stop_cleanly
echo ok

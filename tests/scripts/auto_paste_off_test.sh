#!/usr/bin/env bash
# The real program with Auto Paste off beside a text editor: an action in
# paste mode, run by its hotkey, leaves its answer in the clipboard and sends
# no paste to the editor.
set -u
source "$(dirname "$0")/real_program.sh"
source "$(dirname "$0")/desktop_session.sh"

mkdir -p "$home/.korvala"
printf '%s' '{"actions": {"auto_paste": false}}' >"$home/.korvala/settings.json"
start_window_manager
start_program
start_editor "alpha
"
grep -q '"auto_paste": false' "$home/.korvala/settings.json" || fail "the setting did not survive the load"

# Something of the user's in the clipboard, then the fixed-text action's
# hotkey (a paste-mode action of the shipped set) while the editor has the focus.
printf %s "the user's text" | xclip -selection clipboard -i
focus_editor
xdotool key --clearmodifiers super+ctrl+alt+r
wait_for 10 "the action's run" logged "Action default_diplomatic_rewrite executed successfully"
answer_copied() { xclip -o -selection clipboard 2>/dev/null | grep -q "^Please correct the following text"; }
wait_for 10 "the answer in the clipboard" answer_copied

# A paste would follow the write within a fraction of a second and put the
# user's text back after it; give it well more than that.
sleep 1.5
text=$(editor_text)
[ "$text" = alpha ] || fail "the editor received a paste: $text"
answer_copied || fail "the clipboard lost the answer: $(xclip -o -selection clipboard 2>&1)"

stop_cleanly
echo ok

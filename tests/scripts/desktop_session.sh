# Sourced after real_program.sh by the scripts that use the real program
# beside another application on a desktop: a window manager (openbox) and a
# text editor (mousepad) editing $home/notes.txt.
for tool in openbox mousepad xdotool xclip xprop; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
wm_pid=
editor_pid=
cleanup_desktop() {
  [ -n "$editor_pid" ] && kill "$editor_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  cleanup
}
trap cleanup_desktop EXIT


start_window_manager() {
  HOME=$home openbox --sm-disable >"$home/wm.txt" 2>&1 &
  wm_pid=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for 20 "the window manager" wm_running
}

# Starts the editor on $home/notes.txt holding $1 and gives it the focus.
start_editor() {
  printf '%s' "$1" >"$home/notes.txt"
  HOME=$home NO_AT_BRIDGE=1 mousepad "$home/notes.txt" >"$home/editor.txt" 2>&1 &
  editor_pid=$!
  editor_window() { editor=$(xdotool search --onlyvisible --pid "$editor_pid" 2>/dev/null | head -n 1); [ -n "$editor" ]; }
  wait_for 30 "the editor's window" editor_window
  focus_editor
}

# The program's splash may still come and go meanwhile and take the focus
# with it: ask again until the editor has it.
focus_editor() {
  local end=$((SECONDS + 15)) focused
  while :; do
    xdotool windowactivate "$editor" 2>/dev/null
    for _ in $(seq 1 10); do
      focused=$(xdotool getwindowfocus 2>/dev/null)
      [ "$focused" = "$editor" ] && return 0
      sleep 0.1
    done
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && fail "the program ended while the editor took the focus"
    [ "$SECONDS" -ge "$end" ] &&
      fail "the editor did not get the focus; it is on '$(xdotool getwindowname "$focused" 2>/dev/null)'"
  done
}

# What the editor holds, through its own save. Its title starts with "*"
# while the text differs from the file.
editor_title() { xdotool getwindowname "$editor" 2>/dev/null; }
editor_text() {
  editor_saved() { case "$(editor_title)" in '*'*) return 1 ;; *) return 0 ;; esac; }
  if ! editor_saved; then
    focus_editor
    xdotool key --clearmodifiers ctrl+s
    wait_for 10 "the editor to save" editor_saved
  fi
  cat "$home/notes.txt"
}

# The program on the desktop, with the actions.json and settings.json the
# test put in $home/.korvala (if any), until its setup is done and its
# triggers are live.
start_program() {
  # The runtime folder is the test's own (real_program.sh).
  HOME=$home GST_REGISTRY_1_0="$(dirname "$exe")/test-gst-registry.bin" "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  wait_for 60 "setup" logged "setup done"
}

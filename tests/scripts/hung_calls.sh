# Sourced after real_program.sh and desktop_session.sh by the tests whose calls
# hang: a loopback server that takes every connection and never answers, the
# settings and one text action against it ("Hung Rewrite", hotkey
# super+ctrl+alt+h, clipboard mode), the action's input in the clipboard from
# an owner that goes with the test, and the window manager.
here=$(dirname "${BASH_SOURCE[0]}")
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "needs python3-gi and Atspi"; exit 77; }

server_pid=
xclip_pid=
trap 'kill "$server_pid" "$xclip_pid" 2>/dev/null; cleanup_desktop' EXIT

"$python" "$here/silent_server.py" "$home/server" &
server_pid=$!
wait_for 10 "the silent server" test -s "$home/server/port"
port=$(cat "$home/server/port")
connections() { cat "$home/server/connections" 2>/dev/null || echo 0; }
reached() { [ "$(connections)" -ge "$1" ]; }

mkdir -p "$home/.korvala"
cat >"$home/.korvala/settings.json" <<JSON
{
  "app": { "window_mode": "usually_tray" },
  "routing_defaults": { "default_llm_connection_id": "silent" },
  "connections": [
    { "connection_id": "silent", "display_name": "Silent", "provider_id": "ollama",
      "capabilities": ["llm"], "model_id": "silent-model", "default_for": ["llm"],
      "endpoint_url": "http://127.0.0.1:$port/v1" }
  ]
}
JSON
cat >"$home/.korvala/actions.json" <<'JSON'
{
  "catalog_version": 1,
  "deleted_default_ids": ["default_rewrite_en", "default_correction", "default_translate_en",
                          "default_translate_de", "default_diplomatic_rewrite", "default_rewrite"],
  "actions": [
    { "id": "hung_rewrite", "kind": "custom", "mode": "ai_transform",
      "display_key": "custom.rewrite_correct", "description_key": "custom.rewrite_correct_desc",
      "custom_name": "Hung Rewrite", "enabled": true, "sequence": 0,
      "direct_hotkey": "<cmd>+<ctrl>+<alt>+h", "hotkey_execution_mode": "clipboard",
      "prompt_template": "Rewrite.", "capability_requirements": [{ "capability": "llm", "min_sequence": 1 }] }
  ]
}
JSON

printf %s "the user's text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
xclip_pid=$!
users_text() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "the user's text" ]; }
wait_for 5 "the user's text in the clipboard" users_text
start_window_manager

# The started program's main window in $main, once its page is up.
wait_for_main_page() {
  main_shown() { main=$(xdotool search --onlyvisible --name '^Korvala$' 2>/dev/null | head -n 1); [ -n "$main" ]; }
  wait_for 90 "the main window" main_shown
  wait_for 90 "the page" logged "[cmd] get_clipboard_preview called"
}

#!/usr/bin/env bash
# The test host carries the command wire, the events and the windows over
# HTTP on 127.0.0.1 with the real backend behind it.
set -u
host=$1
home=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

"$host" --port 0 --home "$home" >"$home/out" 2>"$home/err" &
pid=$!
for _ in $(seq 1 100); do grep -q '^listening on 127.0.0.1:' "$home/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$home/out")
[ -n "$port" ] || fail "no listening line: $(cat "$home/out" "$home/err")"
base=http://127.0.0.1:$port

invoke() { curl -s -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "$base/invoke/$1"; }

[ "$(invoke get_health)" = '{"ok":true,"value":{"status":"ok","version":"0.3.0"}}' ] || fail "get_health: $(invoke get_health)"
[ "$(invoke no_such_command)" = '{"error":"Command no_such_command not found","ok":false}' ] ||
  fail "unknown command: $(invoke no_such_command)"
[ "$(invoke set_window_mode '{}')" = '{"error":"invalid args `mode` for command `set_window_mode`: command set_window_mode missing required key mode","ok":false}' ] ||
  fail "missing key: $(invoke set_window_mode '{}')"

# A change emits "refresh" with an empty text to the window's stream.
curl -s -N --max-time 5 "$base/events?label=main" >"$home/events" &
reader=$!
sleep 0.5
invoke restore_default_quick_prompts >/dev/null
for _ in $(seq 1 40); do grep -q '^event: refresh' "$home/events" && break; sleep 0.1; done
kill "$reader" 2>/dev/null
grep -q '^event: refresh' "$home/events" || fail "no refresh event: $(cat "$home/events")"
grep -q '^data: ""' "$home/events" || fail "refresh payload is not an empty text"
[ -f "$home/.korvala/settings.json" ] || fail "settings.json not written"

# Window operations and their state.
curl -s -X POST -d '{"width":485,"height":321}' "$base/window/main/set_size" >/dev/null
curl -s -X POST -d '{}' "$base/window/main/show" >/dev/null
curl -s "$base/windows" | grep -q '"height":321,"label":"main","minimized":false,"page":"/index.html","visible":true' ||
  fail "windows: $(curl -s "$base/windows")"

# The clipboard as another program sets it, and what the monitor's preview shows.
curl -s -X PUT -d '{"text":"hello from elsewhere"}' "$base/test/clipboard" >/dev/null
curl -s "$base/test/clipboard" | grep -q '"text":"hello from elsewhere"' || fail "clipboard: $(curl -s "$base/test/clipboard")"

# What the hotkey service registered: the shipped actions' triggers at start,
# then a new main chord and a deleted action through the commands.
hotkeys() { curl -s "$base/test/hotkeys"; }
hotkeys | grep -qF '{"action_id":"paste_plain","direct_hotkey":"<cmd>+<ctrl>+<alt>+p","key":"p","modifiers":["alt","cmd","ctrl"],"mouse_trigger":null,"normalized_mouse_trigger":null}' ||
  fail "hotkeys at start: $(hotkeys)"
hotkeys | grep -qF '"active":true' || fail "hotkey service not active: $(hotkeys)"
hotkeys | grep -q '"action_id":"stt_paste"' && fail "a disabled action is registered: $(hotkeys)"
invoke patch_settings '{"patch":{"actions":{"main_trigger":{"chord":"Ctrl+Shift+K","double_tap":false,"mouse_trigger":"shift+ctrl+x1"}}}}' >/dev/null
hotkeys | grep -qF '"main":{"double_tap":false,"double_tap_window_ms":' || fail "main trigger: $(hotkeys)"
hotkeys | grep -qF '"key":"k","modifiers":["ctrl","shift"],"mouse_trigger":"ctrl+shift+x1"}' || fail "main trigger: $(hotkeys)"
hotkeys | grep -qF '"main_chord":"Ctrl+Shift+K"' || fail "main chord: $(hotkeys)"
invoke delete_action '{"actionId":"paste_plain"}' >/dev/null
hotkeys | grep -q '"action_id":"paste_plain"' && fail "a deleted action is still registered: $(hotkeys)"
echo ok

#!/usr/bin/env bash
# The real program beside a text editor, with Copy to Clipboard off: an AI
# action's hotkey pastes the model's answer into the editor, and what the
# user had copied comes back afterwards: an image (PNG, or JPEG only) as
# the same bytes of the same type, a text as the same text.
set -u
source "$(dirname "$0")/real_program.sh"
source "$(dirname "$0")/desktop_session.sh"
command -v python3 >/dev/null || { echo "needs python3"; exit 77; }
server_pid=
owner_pid=
stop_owner() { [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null; wait "$owner_pid" 2>/dev/null; owner_pid=; }
trap 'stop_owner; kill "$server_pid" 2>/dev/null; cleanup_desktop' EXIT

# A chat server that answers every request, and records whether it carried an image.
python3 - "$home/server" <<'EOF' &
import http.server, json, os, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
class Chat(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        with open(os.path.join(folder, "requests"), "a") as out:
            out.write("image\n" if b"data:image/png;base64," in body else "text\n")
        event = {"choices": [{"index": 0, "delta": {"content": "the answer"}}]}
        reply = f"data: {json.dumps(event)}\n\ndata: [DONE]\n\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Chat)
with open(os.path.join(folder, "port.tmp"), "w") as out:
    out.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
EOF
server_pid=$!
wait_for 30 "the chat server" test -s "$home/server/port"
port=$(cat "$home/server/port")

# The user's image: a 64x48 RGBA PNG of a pattern, made here.
python3 - "$home/user.png" <<'EOF'
import struct, sys, zlib
width, height = 64, 48
rows = b"".join(b"\0" + b"".join(bytes((x * 4, y * 5, (x * y) & 0xFF, 255)) for x in range(width))
               for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF

mkdir -p "$home/.korvala"
cat >"$home/.korvala/settings.json" <<JSON
{
  "routing_defaults": { "default_llm_connection_id": "local" },
  "actions": { "auto_paste": true, "copy_to_clipboard": false },
  "connections": [
    { "connection_id": "local", "display_name": "Local", "provider_id": "ollama",
      "capabilities": ["llm", "vision"], "model_id": "local-model", "default_for": ["llm"],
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
    { "id": "describe", "kind": "custom", "mode": "ai_transform",
      "display_key": "custom.rewrite_correct", "description_key": "custom.rewrite_correct_desc",
      "custom_name": "Describe", "enabled": true, "sequence": 0,
      "direct_hotkey": "<cmd>+<ctrl>+<alt>+h", "hotkey_execution_mode": "paste",
      "prompt_template": "Describe this.", "capability_requirements": [{ "capability": "llm", "min_sequence": 1 }] }
  ]
}
JSON

start_window_manager
start_program
start_editor ""

offers() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | tr '\n' ' '; }
owner_gone() { ! kill -0 "$owner_pid" 2>/dev/null; }
runs=0
# run_action: the hotkey in the editor, until the program has taken the
# clipboard for its answer from the user's owner (which then ends). Whether
# the editor asks for the answer within the paste's 200 ms is its own affair.
run_action() {
  runs=$((runs + 1))
  focus_editor
  xdotool key --clearmodifiers super+ctrl+alt+h
  ran() { [ "$(logged_times "Action describe executed successfully")" -ge "$runs" ]; }
  wait_for 15 "run $runs" ran
  wait_for 5 "the answer in the clipboard" owner_gone
  wait "$owner_pid" 2>/dev/null
  owner_pid=
}

# An image, from an owner that serves until another client takes the
# clipboard and offers it as this one type only.
give_image_back() {
  local type=$1 file=$2
  xclip -quiet -selection clipboard -t "$type" -i "$file" >/dev/null 2>&1 &
  owner_pid=$!
  image_offered() { offers | grep -q "$type"; }
  wait_for 5 "the user's $type in the clipboard" image_offered
  run_action
  [ "$(tail -n 1 "$home/server/requests")" = image ] || fail "the $type image did not reach the model"
  image_back() { xclip -o -selection clipboard -t "$type" 2>/dev/null | cmp -s - "$file"; }
  for _ in $(seq 1 50); do image_back && break; sleep 0.1; done
  image_back || fail "the user's $type image did not come back: the clipboard offers $(offers)and the text" \
    "'$(xclip -o -selection clipboard 2>/dev/null)'"
  echo "after the paste of an answer over $type: the clipboard offers $(offers)"
}
give_image_back image/png "$home/user.png"
give_image_back image/jpeg "$(dirname "$0")/../fuzz/seeds/progressive.jpg"

printf %s "the user's text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
owner_pid=$!
users_text() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "the user's text" ]; }
wait_for 5 "the user's text in the clipboard" users_text
run_action
wait_for 5 "the user's text back in the clipboard" users_text
offers | grep -q image/ && fail "the text came back with an image: $(offers)"

stop_cleanly
echo ok

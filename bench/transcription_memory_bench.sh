#!/usr/bin/env bash
# Transcription memory bench: the test host sends COUNT recordings of MINUTES
# minutes (16 kHz, 16-bit mono WAV) through transcribe_audio to a model that
# takes audio itself, on a loopback fake of an OpenAI-compatible server, and
# prints the host's resident memory after each call and the growth since the
# first. Two more lines follow: the same arguments refused at the argument
# check (an unknown target), whose text the host still reads in full.
#
#   bench/transcription_memory_bench.sh [BUILD_DIR]   (default: build; COUNT=20, MINUTES=5, REFUSED=5)
#
# Not part of the test run: the numbers depend on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
count=${COUNT:-20}
minutes=${MINUTES:-5}
refused=${REFUSED:-5}
host_bin=$build/korvala-test-host
[ -x "$host_bin" ] || { echo "no korvala-test-host in $build" >&2; exit 1; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

work=$(mktemp -d)
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The fake provider: reads the whole request, answers with a short stream.
cat >"$work/fake.py" <<'EOF'
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            left -= len(chunk)
        body = b'data: {"choices":[{"index":0,"delta":{"content":"transcribed"}}]}\n\ndata: [DONE]\n\n'
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
python3 "$work/fake.py" >"$work/fake.port" &
pids="$pids $!"
for _ in $(seq 1 50); do [ -s "$work/fake.port" ] && break; sleep 0.1; done
fake_port=$(cat "$work/fake.port")

# The arguments as the page sends them: the recording as a list of byte values.
python3 - "$minutes" "$work/args.json" "$work/refused.json" <<'EOF'
import random, struct, sys
minutes, path, refused = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rate = 16000
samples = rate * 60 * minutes
random.seed(1)
pcm = random.randbytes(samples * 2)
wav = b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm
values = ",".join(map(str, wav))
for file, target in ((path, "text"), (refused, "nowhere")):
    with open(file, "w") as out:
        out.write('{"audioData":[' + values + '],"target":"' + target + '","language":"","outputLanguage":""}')
EOF

"$host_bin" --port 0 --home "$work/home" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
pids="$pids $host_pid"
for _ in $(seq 1 100); do grep -q '^listening on' "$work/host.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/host.out")
[ -n "$port" ] || { echo "the test host did not start" >&2; cat "$work/host.err" >&2; exit 1; }
base=http://127.0.0.1:$port
invoke() { curl -s -X POST -H 'Content-Type: application/json' --data-binary "$2" "$base/invoke/$1"; }

invoke create_connection '{"connection":{"connection_id":"bench-audio","display_name":"Bench audio","provider_id":"openai","capabilities":["stt"],"model_id":"gpt-audio","endpoint_url":"http://127.0.0.1:'"$fake_port"'/v1"}}' | grep -q "\"ok\":true" || { echo "create_connection failed" >&2; exit 1; }
invoke save_connection_secret '{"connectionId":"bench-audio","payload":{"secret":"sk-bench"}}' | grep -q "\"ok\":true" || { echo "save_connection_secret failed" >&2; exit 1; }

rss_mib() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$host_pid/status"; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc); recording: $minutes min, arguments: $(( $(stat -c %s "$work/args.json") / 1048576 )) MiB"
echo "before: $(rss_mib) MiB"
first=
for i in $(seq 1 "$count"); do
  reply=$(invoke transcribe_audio "@$work/args.json")
  case $reply in *'"ok":true'*) ;; *) echo "call $i failed: ${reply:0:200}" >&2; exit 1 ;; esac
  rss=$(rss_mib)
  [ -n "$first" ] || first=$rss
  printf 'after call %2d: %8s MiB  (%+.1f MiB since the first)\n' "$i" "$rss" "$(echo "$rss - $first" | bc)"
done
before_refused=$(rss_mib)
for i in $(seq 1 "$refused"); do invoke transcribe_audio "@$work/refused.json" >/dev/null; done
after_refused=$(rss_mib)
printf 'after %d refused calls: %s MiB  (%+.1f MiB)\n' "$refused" "$after_refused" "$(echo "$after_refused - $before_refused" | bc)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

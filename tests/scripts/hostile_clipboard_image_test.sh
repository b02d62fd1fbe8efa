#!/usr/bin/env bash
# The real program while another X client offers a hostile image on the
# clipboard: a 62-byte GIF whose screen is 8192x8192, and a progressive JPEG
# of 3001 scans over 8192x8192 (about half a megabyte). Each is offered
# before the program starts (the monitor's first read) and while it runs (a
# change the monitor sees), and an AI action's hotkey is pressed (the
# pipeline's image read). SIGTERM then ends the program, its exit waiting on
# no work the stop should have ended (it would wait 2 s and say so), and its
# children within 10 s (about 1 s on a quiet machine; the web processes'
# own ends take seconds under load); its peak memory stays under 200 MB
# above its idle size.
# The JPEG with a stray byte before its first scan is refused as well,
# without a decode of minutes.
set -u
source "$(dirname "$0")/real_program.sh"
command -v xdotool >/dev/null || { echo "needs xdotool"; exit 77; }
command -v xclip >/dev/null || { echo "needs xclip"; exit 77; }
command -v python3 >/dev/null || { echo "needs python3"; exit 77; }
owner_pid=
stop_owner() { [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null; wait "$owner_pid" 2>/dev/null; owner_pid=; }
trap 'stop_owner; cleanup' EXIT

python3 - "$home" <<'EOF'
import struct, sys
home = sys.argv[1]

# GIF: 8192x8192 screen, two colours, colour 0 transparent, one image over
# the whole screen whose data codes 36 pixels (plain codes, a clear code
# every two so that the code size stays 3 bits).
codes = [4]
for i in range(36):
    if i and i % 2 == 0: codes.append(4)
    codes.append(1)
codes.append(5)
bits = acc = 0
data = bytearray()
for code in codes:
    acc |= code << bits
    bits += 3
    while bits >= 8:
        data.append(acc & 0xFF); acc >>= 8; bits -= 8
if bits: data.append(acc)
gif = b"GIF89a" + struct.pack("<HHBBB", 8192, 8192, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
gif += b"\x21\xf9\x04\x01\0\0\0\0" + b"\x2c" + struct.pack("<HHHHB", 0, 0, 8192, 8192, 0)
gif += b"\x02" + bytes([len(data)]) + bytes(data) + b"\0;"
open(home + "/screen.gif", "wb").write(gif)

# JPEG: progressive greyscale 8192x8192; one DC scan, then 3000 copies of
# one AC scan that runs end-of-band over every block.
def segment(marker, body): return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
class Bits:
    def __init__(self): self.out = bytearray(); self.acc = 0; self.n = 0
    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1); self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF: self.out.append(0)
                self.acc = self.n = 0
    def done(self):
        if self.n: self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)
side = 8192
blocks = (side // 8) ** 2
jpeg = b"\xff\xd8" + segment(0xDB, b"\0" + b"\x01" * 64)
jpeg += segment(0xC2, b"\x08" + struct.pack(">HH", side, side) + b"\x01\x01\x11\x00")
jpeg += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
jpeg += segment(0xC4, b"\x10" + bytes([0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))
dc = Bits()
for _ in range(blocks): dc.put(0, 1)
jpeg += segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + dc.done()
ac = Bits()
left = blocks
while left:
    run = min(left, 32767)
    r = run.bit_length() - 1
    ac.put(r, 4); ac.put(run - (1 << r), r)
    left -= run
ac_scan = segment(0xDA, b"\x01\x01\x00\x01\x3f\x00") + ac.done()
jpeg += ac_scan * 3000 + b"\xff\xd9"
open(home + "/scans.jpg", "wb").write(jpeg)
# The same with a stray byte before the first scan, which decoders step over.
first_scan = jpeg.index(b"\xff\xda")
open(home + "/stray_byte.jpg", "wb").write(jpeg[:first_scan] + b"\0" + jpeg[first_scan:])
EOF
[ "$(stat -c %s "$home/screen.gif")" -eq 62 ] || fail "the GIF is $(stat -c %s "$home/screen.gif") bytes"
echo "fixtures: GIF $(stat -c %s "$home/screen.gif") bytes, JPEG $(stat -c %s "$home/scans.jpg") bytes"

# An AI action on Super+Ctrl+Alt+D: the pipeline reads the clipboard's image
# before it looks for a connection.
mkdir -p "$home/.korvala" && chmod 700 "$home/.korvala"
cat >"$home/.korvala/actions.json" <<'EOF'
{
  "catalog_version": 1,
  "deleted_default_ids": ["default_rewrite_en", "default_correction", "default_translate_en", "default_translate_de"],
  "actions": [
    { "id": "describe_image", "kind": "custom", "mode": "ai_transform",
      "display_key": "custom.describe", "description_key": "custom.describe_desc",
      "custom_name": "Describe", "enabled": true, "sequence": 0,
      "direct_hotkey": "<cmd>+<ctrl>+<alt>+d", "prompt_template": "Describe." }
  ]
}
EOF

offered_type=
offered() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx "$offered_type"; }
offer() { # FILE TYPE
  stop_owner
  xclip -quiet -selection clipboard -t "$2" -i "$1" >/dev/null 2>&1 &
  owner_pid=$!
  offered_type=$2
  wait_for 5 "$2 on the clipboard" offered
}
has_text() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "plain words" ]; }
offer_text() {
  stop_owner
  printf 'plain words' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  owner_pid=$!
  wait_for 5 "a text on the clipboard" has_text
}

start_program() {
  rm -f "$log"
  HOME=$home "$exe" >"$home/out.txt" 2>&1 &
  pid=$!
  wait_for_setup
  wait_for 10 "the hotkey listener" logged "Hotkey listener listening"
}

status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

# Whether any of the given processes still runs (a zombie has ended).
any_running() {
  local p state
  for p in "$@"; do
    state=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ] && return 0
  done
  return 1
}

# SIGTERM ends the program with 0, its exit waiting on no work, and every
# process it started within 10 s.
terminate_promptly() {
  local members started took
  members=$(family)
  started=$(now_ms)
  kill -TERM "$pid"
  while any_running $members && [ $(($(now_ms) - started)) -le 10000 ]; do
    [ -z "${late:-}" ] && [ $(($(now_ms) - started)) -gt 3000 ] && late=1 &&
      echo "running 3 s after SIGTERM: $(ps -o pid=,stat=,comm= -p "$(echo $members | tr ' ' ,)" | tr '\n' ' ')"
    sleep 0.05
  done
  late=
  took=$(($(now_ms) - started))
  any_running $members && fail "still running 10 s after SIGTERM ($1): $(ps -o pid=,comm= -p "$(echo $members | tr ' ' ,)")"
  wait "$pid"
  local code=$?
  pid=
  [ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code ($1)"
  ! grep -q "Work still running at the exit is left unfinished" "$log" ||
    fail "the exit waited for work that SIGTERM should have ended ($1)"
  echo "SIGTERM ($1): the process family of $(echo $members | wc -w) ended in $took ms"
}

# --- the idle size, beside a text --------------------------------------------
# The web process's first start in a fresh HOME scans the media plugins,
# which can hold its own exit for seconds on a busy machine; later starts
# read the registry it leaves.
scanning() { ps -o comm= -p "$(family | tr '\n' ,)" 2>/dev/null | grep -q '^gst-plugin-scan'; }
offer_text
start_program
sleep 3
wait_for 60 "the media plugin scan" eval '! scanning'
idle_kb=$(status_kb VmRSS)
echo "idle resident size: $((idle_kb / 1024)) MiB"
stop_cleanly

check_peak() { # WHAT
  local peak_kb
  peak_kb=$(status_kb VmHWM)
  echo "peak resident size ($1): $((peak_kb / 1024)) MiB"
  [ $((peak_kb - idle_kb)) -lt $((200 * 1000)) ] ||
    fail "the program's peak grew $(((peak_kb - idle_kb) / 1024)) MiB above its idle size ($1)"
}

for fixture in "screen.gif image/gif" "scans.jpg image/jpeg"; do
  set -- $fixture
  file=$home/$1 type=$2

  # Offered before the start: the monitor's first read, then the hotkey.
  offer "$file" "$type"
  start_program
  xdotool key --clearmodifiers super+ctrl+alt+d
  wait_for 10 "the action to run" logged "describe_image"
  sleep 2
  check_peak "$1 offered before the start"
  terminate_promptly "$1 offered before the start"

  # Offered while the program runs, SIGTERM just after the hotkey.
  offer_text
  start_program
  offer "$file" "$type"
  sleep 1.2
  xdotool key --clearmodifiers super+ctrl+alt+d
  sleep 0.3
  check_peak "$1 offered while running"
  terminate_promptly "$1 offered while running, just after the hotkey"
done

# --- a stray byte before a scan ---------------------------------------------
# The scan limit holds when a stray byte stands before a marker: the main
# process (the decoding threads' too) spends under 2 CPU-seconds in the 20 s
# after the offer, where the decode of 3001 scans takes minutes.
cpu_ms() { # the program's own CPU time, user and system
  sed 's/.*) //' "/proc/$pid/stat" | awk -v hz="$(getconf CLK_TCK)" '{ print int(($12 + $13) * 1000 / hz) }'
}
offer_text
start_program
sleep 3
wait_for 60 "the media plugin scan" eval '! scanning'
before_ms=$(cpu_ms)
offer "$home/stray_byte.jpg" image/jpeg
sleep 20
spent_ms=$(($(cpu_ms) - before_ms))
echo "CPU time of the program in the 20 s after the offer of a JPEG with a stray byte: $spent_ms ms"
[ "$spent_ms" -lt 2000 ] || fail "the program spent $spent_ms ms of CPU time on a JPEG of 3001 scans with a stray byte"
stop_cleanly
echo ok

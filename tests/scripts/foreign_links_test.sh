#!/usr/bin/env bash
# settings.json linked into folders that other users can write, with the
# other user ("nobody") planting links there. A save follows a link only as
# the kernel would for links in shared folders: in a sticky world-writable
# folder only the user's own links or the folder owner's; in a world-writable
# folder without the sticky bit none. A refused save says why and changes no
# file; the start-up clean-up does not follow such a link either.
set -u
host=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root to act as another user"; exit 77; }
command -v setpriv >/dev/null || { echo "needs setpriv"; exit 77; }
id nobody >/dev/null 2>&1 || { echo "needs the user nobody"; exit 77; }

work=$(mktemp -d)
chmod 711 "$work"  # the other user may reach the shared folders, nothing else
home=$work/home
data=$home/.korvala
docs=$home/docs
mkdir -p "$data" "$docs"
chmod 711 "$home" "$docs"
sticky=$work/sticky        # like /tmp
theirs=$work/theirs        # a sticky world-writable folder of the other user
open=$work/open            # world-writable, no sticky bit
mkdir -m 1777 "$sticky" "$theirs"
mkdir -m 0777 "$open"
chmod 1777 "$sticky" "$theirs" && chmod 0777 "$open"
chown nobody:nogroup "$theirs"
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -20 "$work/err" 2>/dev/null; exit 1; }
as_other() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

start() {
  "$host" --port 0 --home "$home" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 100); do grep -q '^listening on 127.0.0.1:' "$work/out" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")
  [ -n "$port" ] || fail "no listening line: $(cat "$work/out" "$work/err")"
}
stop() { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=; }
patch() {
  curl -s -X POST -H 'Content-Type: application/json' -d "{\"patch\":{\"app\":{\"theme\":\"$1\"}}}" \
    "http://127.0.0.1:$port/invoke/patch_settings"
}
owner() { stat -c %U "$1"; }

start
echo 'my notes' >"$docs/notes.txt"

# Each case: the folder of the last link, who plants that link, and whether a
# save goes through it. settings.json -> <folder>/korvala.json -> notes.txt.
cases=(
  "$sticky other refused"
  "$sticky self followed"
  "$theirs other followed"
  "$open self refused"
  "$open other refused"
)
n=0
for each in "${cases[@]}"; do
  read -r folder who expected <<<"$each"
  n=$((n + 1))
  what="case $n ($folder, link by $who)"
  link=$folder/korvala-$n.json
  rm -f "$data/settings.json"
  ln -s "$link" "$data/settings.json"
  if [ "$who" = other ]; then as_other ln -s "$docs/notes.txt" "$link"; else ln -s "$docs/notes.txt" "$link"; fi
  [ "$(owner "$link")" = "$([ "$who" = other ] && echo nobody || echo root)" ] || fail "$what: test premise"
  echo 'my notes' >"$docs/notes.txt"
  reply=$(patch "theme-$n")
  if [ "$expected" = followed ]; then
    echo "$reply" | grep -q '"ok":true' || fail "$what: the save was refused: $reply"
    grep -q "\"theme\": \"theme-$n\"" "$docs/notes.txt" || fail "$what: the save did not reach the end of the chain"
  else
    echo "$reply" | grep -q '"ok":false' || fail "$what: the save went through: $(head -c 120 "$docs/notes.txt")"
    echo "$reply" | grep -qF "$link" || fail "$what: the error does not name the link: $reply"
    [ "$(cat "$docs/notes.txt")" = 'my notes' ] || fail "$what: notes.txt changed: $(head -c 120 "$docs/notes.txt")"
    [ "$(readlink "$link")" = "$docs/notes.txt" ] || fail "$what: the planted link changed"
    [ "$(readlink "$data/settings.json")" = "$link" ] || fail "$what: settings.json changed"
  fi
  leftover=$(find "$work" -name '*.tmp' | head -1)
  [ -z "$leftover" ] || fail "$what: a temporary file was left: $leftover"
done
stop

# The clean-up at start follows the chain the same way: an old temporary file
# beside the other user's link target is not touched.
rm -f "$data/settings.json" "$sticky/korvala-1.json"
ln -s "$sticky/korvala-1.json" "$data/settings.json"
as_other ln -s "$docs/notes.txt" "$sticky/korvala-1.json"
beside=$docs/.settings.json.0b7e9d2c-5a41-4f3e-9c1d-2e8f6a7b3c90.tmp
echo 'not a leftover' >"$beside"
touch -d '10 minutes ago' "$beside"
start
[ -f "$beside" ] || fail "the clean-up followed the other user's link"
stop
echo ok

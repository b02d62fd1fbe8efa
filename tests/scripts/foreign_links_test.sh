#!/usr/bin/env bash
# settings.json linked into folders that other users can write or own, with
# the other user ("nobody") planting links there. A save follows only the
# user's own links (or root's), never another user's, whether it is the last
# link of the chain, one in a folder of theirs one level deeper (where the
# kernel's rule for shared folders does not reach) or a folder in the path;
# in a world-writable folder without the sticky bit it follows none. A
# refused save says why and changes no file; the start-up clean-up does not
# follow such a link either. The same holds whatever fs.protected_symlinks
# says (run with 0, the setting that leaves it all to the program, when the
# test may set it), and while the other user swaps a folder of theirs in the
# path for a link and back, no save lands outside their folder. In a
# world-writable folder without the sticky bit, a folder of the other user
# swapped in for the user's own is refused like their link.
set -u
host=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root to act as another user"; exit 77; }
command -v setpriv >/dev/null && [ -x /usr/bin/python3 ] || { echo "needs setpriv and python3"; exit 77; }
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
swapper=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$swapper" ] && kill "$swapper" 2>/dev/null && wait "$swapper" 2>/dev/null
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

# The kernel's own rule must not be what protects the user.
protected=$(cat /proc/sys/fs/protected_symlinks 2>/dev/null)
restore_protected() { :; }
if [ "$protected" != 0 ] && { echo 0 >/proc/sys/fs/protected_symlinks; } 2>/dev/null; then
  restore_protected() { echo "$protected" >/proc/sys/fs/protected_symlinks; }
fi
trap 'restore_protected; cleanup' EXIT
echo "fs.protected_symlinks during the test: $(cat /proc/sys/fs/protected_symlinks 2>/dev/null)"

deeper=$sticky/deeper      # a plain folder of the other user inside the shared one
as_other mkdir -m 0755 "$deeper"

start
echo 'my notes' >"$docs/notes.txt"

# Each case: the folder of the planted link, who plants it, what it stands
# for, and whether a save goes through it. As a file:
# settings.json -> <folder>/korvala-N.json -> docs/notes.txt; as a folder:
# settings.json -> <folder>/dir-N/notes.txt, dir-N -> docs.
cases=(
  "$sticky other file refused"
  "$sticky self file followed"
  "$theirs other file refused"
  "$open self file refused"
  "$open other file refused"
  "$deeper other file refused"
  "$sticky other folder refused"
  "$deeper other folder refused"
  "$sticky self folder followed"
)
n=0
for each in "${cases[@]}"; do
  read -r folder who kind expected <<<"$each"
  n=$((n + 1))
  what="case $n ($kind link by $who in $folder)"
  if [ "$kind" = file ]; then
    link=$folder/korvala-$n.json
    target=$docs/notes.txt
    chain=$link
  else
    link=$folder/dir-$n
    target=$docs
    chain=$link/notes.txt
  fi
  rm -f "$data/settings.json"
  ln -s "$chain" "$data/settings.json"
  if [ "$who" = other ]; then as_other ln -s "$target" "$link"; else ln -s "$target" "$link"; fi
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
    [ "$(readlink "$link")" = "$target" ] || fail "$what: the planted link changed"
    [ "$(readlink "$data/settings.json")" = "$chain" ] || fail "$what: settings.json changed"
  fi
  leftover=$(find "$work" -name '*.tmp' | head -1)
  [ -z "$leftover" ] || fail "$what: a temporary file was left: $leftover"
done

# The other user's folder in the path turns into a link to the user's
# documents and back while saves run: each save lands in their folder or is
# refused, never in the documents.
swap=$deeper/swap
as_other mkdir "$swap"
rm -f "$data/settings.json" "$docs/settings.json"
ln -s "$swap/settings.json" "$data/settings.json"
cat >"$work/swapper.py" <<PY
import os
swap, real, docs, done = "$swap", "$deeper/real", "$docs", "$work/done"
while not os.path.exists(done):
    os.rename(swap, real)
    os.symlink(docs, swap)
    os.unlink(swap)
    os.rename(real, swap)
PY
as_other /usr/bin/python3 "$work/swapper.py" &
swapper=$!
landed=0
for save in $(seq 1 30); do
  kill -0 "$swapper" 2>/dev/null || fail "the swapper ended early"
  patch "swap-$save" | grep -q '"ok":true' && landed=$((landed + 1))
  [ -e "$docs/settings.json" ] && fail "a save landed in the documents through the swapped folder"
done
touch "$work/done"
wait "$swapper"
swapper=
echo "of 30 saves while swapping, written in the other user's folder: $landed"

# In a world-writable folder without the sticky bit the other user swaps a
# folder of theirs in for the user's own folder on the path and back while
# saves run: no save lands in their folder, where they could take it.
mine=$open/mine
spy=$open/spy
mkdir -m 0700 "$mine"
as_other mkdir -m 0777 "$spy"
rm -f "$data/settings.json"
ln -s "$mine/settings.json" "$data/settings.json"
cat >"$work/folder_swapper.py" <<PY
import os
mine, spy, away, done = "$mine", "$spy", "$open/away", "$work/folders-done"
caught = 0
while not os.path.exists(done):
    os.rename(mine, away)
    os.rename(spy, mine)
    os.rename(mine, spy)
    os.rename(away, mine)
    if os.path.exists(spy + "/settings.json"):
        caught += 1
        os.rename(spy + "/settings.json", spy + "/caught-%d" % caught)
PY
as_other /usr/bin/python3 "$work/folder_swapper.py" &
swapper=$!
saved=0
refused=0
for save in $(seq 1 30); do
  kill -0 "$swapper" 2>/dev/null || fail "the folder swapper ended early"
  reply=$(patch "folders-$save")
  if echo "$reply" | grep -q '"ok":true'; then
    saved=$((saved + 1))
  elif echo "$reply" | grep -qF "$mine"; then
    refused=$((refused + 1))
  fi
done
touch "$work/folders-done"
wait "$swapper"
swapper=
caught=$(find "$spy" -mindepth 1 | wc -l)
echo "of 30 saves while swapping folders: $saved saved, $refused refused naming the folder, $caught landed in the other user's folder"
[ "$caught" -eq 0 ] || fail "saves landed in the other user's folder: $(ls "$spy" | head -5 | tr '\n' ' ')"
grep -q '"theme": "folders-' "$mine/settings.json" 2>/dev/null || [ "$saved" -eq 0 ] ||
  fail "the saves reported as saved are not in the user's folder"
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

#!/usr/bin/env bash
# With settings.json and actions.json linked into a dotfiles folder, saves go
# through the links and keep them; temporary files of saves cut off by kill -9
# are gone at the next start, beside the links' targets too once a minute old,
# and nothing else is.
set -u
host=$1
home=$(mktemp -d)
pid=
writer=
cleanup() {
  # Only the script itself: the writer subshell, killed in the middle of a
  # call, has been seen running this and removing the folder under the test.
  [ "$BASHPID" = "$$" ] || return 0
  [ -n "$writer" ] && kill "$writer" 2>/dev/null
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$home/err" 2>/dev/null | tail -20; exit 1; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
data=$home/.korvala
dot=$home/dotfiles
mkdir -p "$data" "$dot"

start() {
  : >"$home/out"
  "$host" --port 0 --home "$home" >"$home/out" 2>"$home/err" &
  pid=$!
  # A busy machine may take many times the usual fraction of a second.
  local deadline=$((SECONDS + 60))
  until grep -q '^listening on 127.0.0.1:' "$home/out" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ] ||
    ! kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$home/out")
  [ -n "$port" ] || fail "no listening line: $(cat "$home/out" "$home/err")"
  base=http://127.0.0.1:$port
}
stop_hard() { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=; }
invoke() { curl -s -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "$base/invoke/$1"; }
ours='^\.(settings|actions|model_catalog)\.json\.[0-9a-f-]{36}\.tmp$'
leftovers() { find "$data" "$dot" -maxdepth 1 -type f -printf '%f\n' | grep -Ec "$ours"; }

# A relative link to an existing file, and an absolute one whose target is missing.
printf '{"app": {"theme": "light"}}' >"$dot/settings.json"
chmod 644 "$dot/settings.json"
ln -s ../dotfiles/settings.json "$data/settings.json"
ln -s "$dot/actions.json" "$data/actions.json"

start
[ -L "$data/actions.json" ] || fail "actions.json is no longer a link"
[ -f "$dot/actions.json" ] || fail "the missing target of actions.json was not created"
invoke get_settings | grep -q '"theme":"light"' || fail "settings not read through the link"
invoke patch_settings '{"patch":{"app":{"theme":"dark"}}}' | grep -q '"ok":true' || fail "patch_settings failed"
[ -L "$data/settings.json" ] || fail "settings.json is no longer a link"
grep -q '"theme": "dark"' "$dot/settings.json" || fail "the link's target did not change"
[ "$(stat -c %a "$dot/settings.json")" = 600 ] || fail "target bits $(stat -c %a "$dot/settings.json")"
invoke delete_action '{"actionId":"paste_plain"}' >/dev/null
[ -L "$data/actions.json" ] || fail "actions.json is no longer a link after a save"
grep -A3 '"deleted_default_ids"' "$dot/actions.json" | grep -q '"paste_plain"' || fail "the deletion did not reach the target"
stop_hard

# Leftovers planted as a crash would leave them, and look-alikes that must stay.
id=0b7e9d2c-5a41-4f3e-9c1d-2e8f6a7b3c90
echo partial >"$data/.settings.json.$id.tmp"
echo partial >"$data/.model_catalog.json.$id.tmp"
echo partial >"$dot/.actions.json.$id.tmp"
echo keep >"$data/.settings.json.tmp"
echo keep >"$dot/.notes.json.$id.tmp"
mkdir "$data/.actions.json.1c8f0e3d-6b52-4a4f-8d2e-3f9a7b8c4da1.tmp"

# Saves cut off by kill -9 at random moments.
left=0
prompt=$(head -c 300000 /dev/zero | tr '\0' x)
printf '{"patch":{"quick_prompts":[{"id":"big","label":"Big","prompt_text":"%s"}]}}' "$prompt" >"$home/big.json"
for _ in $(seq 1 25); do
  start
  (while :; do
    curl -s -X POST -H 'Content-Type: application/json' --data-binary @"$home/big.json" "$base/invoke/patch_settings" >/dev/null || break
    curl -s -X POST -H 'Content-Type: application/json' -d '{"order":["default_rewrite"]}' "$base/invoke/reorder_actions" >/dev/null || break
  done) &
  writer=$!
  sleep "0.$((RANDOM % 3))$((RANDOM % 10))"
  stop_hard
  kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null; writer=
  left=$((left + $(leftovers)))
done
echo "temporary files seen after the kills: $left"

# Beside the links' targets only leftovers a minute old go, and only of the
# data files linked there: another program may be saving there right now.
find "$dot" -maxdepth 1 -type f -name '.*.tmp' -exec touch -d '2 minutes ago' {} +
fresh=$dot/.settings.json.5d2c8e1f-0a3b-4c7d-9e6f-1a2b3c4d5e6f.tmp
unlinked=$dot/.model_catalog.json.$id.tmp
echo writing >"$fresh"
echo other >"$unlinked"
touch -d '2 minutes ago' "$unlinked"
start
for kept in "$data/.settings.json.tmp" "$dot/.notes.json.$id.tmp" "$dot/settings.json" "$dot/actions.json" \
  "$fresh" "$unlinked"; do
  [ -f "$kept" ] || fail "$kept was removed"
done
rm -f "$fresh" "$unlinked"
[ "$(leftovers)" -eq 0 ] || fail "leftovers remain: $(ls -a "$data" "$dot")"
[ -d "$data/.actions.json.1c8f0e3d-6b52-4a4f-8d2e-3f9a7b8c4da1.tmp" ] || fail "a folder was removed"
[ -L "$data/settings.json" ] && [ -L "$data/actions.json" ] || fail "a link was replaced"
ls "$data" | grep -q unusable && fail "a save was torn: $(ls "$data")"
invoke get_settings | grep -q '"theme":"dark"' || fail "settings lost: $(invoke get_settings | head -c 300)"
stop_hard
echo ok

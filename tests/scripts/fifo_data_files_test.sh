#!/usr/bin/env bash
# Data files that are FIFOs, directly or through a link, do not hold up the
# start: each is unusable like a broken file (settings.json and actions.json
# kept aside, defaults in their place, the model catalogue from its built-in
# list), and the next saves write regular files.
set -u
host=$1
home=$(mktemp -d)
data=$home/.korvala
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -20 "$home/err" 2>/dev/null; exit 1; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
mkdir -p "$data" "$home/elsewhere"
mkfifo "$data/settings.json" "$home/elsewhere/actions.json" "$data/model_catalog.json"
ln -s ../elsewhere/actions.json "$data/actions.json"

"$host" --port 0 --home "$home" >"$home/out" 2>"$home/err" &
pid=$!
deadline=$((SECONDS + 20))
while [ "$SECONDS" -lt "$deadline" ]; do grep -q '^listening on 127.0.0.1:' "$home/out" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$home/out")
[ -n "$port" ] || fail "the start did not finish within 20 s with FIFOs as data files"
invoke() { curl -s -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "http://127.0.0.1:$port/invoke/$1"; }

kept_settings=$(ls "$data" | grep -c '^settings\.json\.unusable-')
kept_actions=$(ls "$data" | grep -c '^actions\.json\.unusable-')
[ "$kept_settings" -eq 1 ] && [ "$kept_actions" -eq 1 ] || fail "not kept aside: $(ls -la "$data")"
[ -p "$home/elsewhere/actions.json" ] || fail "the link's target was touched"
grep -q 'Error reading settings file: Not a regular file' "$home/err" || fail "no error line for settings.json"
grep -q 'Failed to read action catalog file: Not a regular file' "$home/err" || fail "no error line for actions.json"
grep -q 'Failed to read model catalog' "$home/err" || fail "no warning for model_catalog.json"
invoke get_actions | grep -q '"paste_plain"' || fail "no default actions: $(invoke get_actions | head -c 200)"
invoke get_model_catalog | grep -q '"ok":true' || fail "no model catalogue: $(invoke get_model_catalog | head -c 200)"
invoke patch_settings '{"patch":{"app":{"theme":"dark"}}}' | grep -q '"ok":true' || fail "patch_settings failed"
[ -f "$data/settings.json" ] && [ ! -p "$data/settings.json" ] || fail "settings.json was not written as a file"
grep -q '"theme": "dark"' "$data/settings.json" || fail "the save did not land"
echo ok

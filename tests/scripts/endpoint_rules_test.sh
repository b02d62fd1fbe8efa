#!/usr/bin/env bash
# Endpoints are judged by the host libcurl connects to, alike when a
# connection is entered, at start and at request time: a full-width spelling
# of a private address in settings.json never reaches that address, the form
# refuses private endpoints, and a loopback endpoint that the form accepts for
# a cloud provider is kept and used after a restart.
# Runs in a network namespace of its own, where 10.0.0.1 is an address of lo.
set -u
host=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KORVALA_OWN_NETNS:-}" ]; then
  command -v python3 >/dev/null || { echo "SKIP: needs python3"; exit 77; }
  unshare -n true 2>/dev/null || { echo "SKIP: needs unshare -n (root)"; exit 77; }
  KORVALA_OWN_NETNS=1 exec unshare -n bash "$0" "$@"
fi
ip link set lo up && ip addr add 10.0.0.1/32 dev lo || { echo "FAIL: cannot set up the namespace's addresses"; exit 1; }

home=$(mktemp -d)
pid=
fake=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$fake" ] && kill "$fake" 2>/dev/null && wait "$fake" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -20 "$home/err" 2>/dev/null; exit 1; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# The program runs under the user's UTF-8 locale, under which libcurl maps
# full-width host names.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

python3 "$here/endpoint_fakes.py" "$home/fakes" &
fake=$!
for _ in $(seq 1 100); do [ -s "$home/fakes/ports" ] && break; sleep 0.05; done
read -r private_port loopback_port <"$home/fakes/ports" || fail "the fake servers did not start"

start() {
  : >"$home/out"
  "$host" --port 0 --home "$home" >"$home/out" 2>"$home/err" &
  pid=$!
  for _ in $(seq 1 200); do grep -q '^listening on 127.0.0.1:' "$home/out" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$home/out")
  [ -n "$port" ] || fail "no listening line: $(cat "$home/out" "$home/err")"
  base=http://127.0.0.1:$port
}
stop() { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=; }
invoke() { curl -s --max-time 90 -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "$base/invoke/$1"; }
ask() { # connection id: runs a quick prompt on it as the default text connection
  invoke patch_settings "{\"patch\":{\"routing_defaults\":{\"default_llm_connection_id\":\"$1\"}}}" >/dev/null
  curl -s -X PUT -d '{"text":"copied words"}' "$base/test/clipboard" >/dev/null
  invoke execute_quick_prompt '{"request":{"prompt_text":"Rewrite","label":"Quick Prompts","paste":false}}'
}
connection() { # id provider endpoint
  printf '{"connection_id":"%s","display_name":"%s","provider_id":"%s","capabilities":["llm"],"model_id":"m","default_for":["llm"],"endpoint_url":"%s"}' \
    "$1" "$1" "$2" "$3"
}

# A full-width spelling of 10.0.0.1 in settings.json: cleared at start, and no
# request reaches the address.
mkdir -p "$home/.korvala"
fullwidth=$(printf 'https://\xef\xbc\x91\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91:%s/v1' "$private_port")
printf '{"connections":[%s],"routing_defaults":{"default_llm_connection_id":"fw"}}' \
  "$(connection fw openai "$fullwidth")" >"$home/.korvala/settings.json"
start
grep -q "Connection 'fw' has invalid endpoint_url, clearing it" "$home/err" || fail "the full-width endpoint was kept"
invoke save_connection_secret '{"connectionId":"fw","payload":{"secret":"sk-fullwidth-0123456789abcdefghij"}}' >/dev/null
reply=$(ask fw)
[ ! -s "$home/fakes/private" ] || fail "a request reached 10.0.0.1: $(cat "$home/fakes/private"); reply $reply"

# The form refuses what the next start would clear, in any spelling.
refused='Endpoint URL not allowed: use HTTPS (plain HTTP only for localhost or a local provider); private network and cloud metadata addresses are refused.'
for endpoint in "$fullwidth" "http://10.0.0.1:$private_port/v1" "https://10.0.0.1:$private_port/v1"; do
  reply=$(invoke create_connection "{\"connection\":$(connection priv openai "$endpoint")}")
  [ "$reply" = "{\"error\":\"$refused\",\"ok\":false}" ] || fail "create_connection with $endpoint: $reply"
done
invoke get_connections | grep -q '"connection_id":"priv"' && fail "a refused connection was stored"

# Loopback endpoints of cloud providers: accepted, used, and still there after a restart.
for id in oai aai; do
  provider=openai
  [ "$id" = aai ] && provider=azure-ai-inference
  reply=$(invoke create_connection "{\"connection\":$(connection "$id" "$provider" "http://127.0.0.1:$loopback_port/v1")}")
  echo "$reply" | grep -q '"ok":true' || fail "create_connection $id: $reply"
done
for round in before after; do
  for id in oai aai; do
    invoke save_connection_secret "{\"connectionId\":\"$id\",\"payload\":{\"secret\":\"sk-$id-0123456789abcdefghij\"}}" >/dev/null
    reply=$(ask "$id")
    [ "$reply" = '{"ok":true,"value":{"result":"loopback answer"}}' ] || fail "$id $round the restart: $reply"
    tail -1 "$home/fakes/loopback" | grep -q "Bearer sk-$id-0123456789abcdefghij" ||
      fail "$id $round the restart: the loopback server saw $(tail -1 "$home/fakes/loopback")"
  done
  [ "$round" = before ] || break
  stop
  start
  grep -q "has invalid endpoint_url" "$home/err" && fail "the restart cleared an endpoint: $(grep invalid "$home/err")"
done
[ ! -s "$home/fakes/private" ] || fail "a request reached 10.0.0.1: $(cat "$home/fakes/private")"
echo ok

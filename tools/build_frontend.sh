#!/usr/bin/env bash
# Builds the web front end and writes the embedded asset table from its output.
# Usage: build_frontend.sh NPM FRONTEND_DIR EMBED_ASSETS OUTPUT_CPP
# Every build folder shares FRONTEND_DIR (node_modules, dist), so the whole
# step runs under a lock on that folder.
set -euo pipefail
npm=$1
frontend=$2
embed=$3
output=$4

exec 9<"$frontend"
flock 9
cd "$frontend"

# npm ci wipes node_modules: only when it is missing or the lock file changed.
stamp=node_modules/.korvala-npm-ci
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  "$npm" ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
"$npm" run --silent build -- --logLevel warn
"$embed" dist "$output"

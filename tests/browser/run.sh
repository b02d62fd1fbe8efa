#!/usr/bin/env bash
# Runs the browser tests: Debian's Chromium, driven by playwright-core, against
# korvala-test-host (KORVALA_TEST_HOST). Arguments: test files to run instead
# of all of them. Exits 77 (skipped) when Chromium is missing, unless the run
# must not skip (CI, or KORVALA_REQUIRE_BROWSER set).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export KORVALA_FRONTEND_DIR=${KORVALA_FRONTEND_DIR:-$root/frontend}
chromium=${KORVALA_CHROMIUM:-/usr/bin/chromium}

missing() {
  if [ -n "${CI:-}" ] || [ -n "${KORVALA_REQUIRE_BROWSER:-}" ]; then
    echo "FAIL: $1"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}
[ -x "$chromium" ] || missing "Chromium not found at $chromium: install it (apt-get install chromium, as scripts/deps does) to run the browser tests"
[ -f "$KORVALA_FRONTEND_DIR/node_modules/playwright-core/package.json" ] ||
  missing "playwright-core not installed in $KORVALA_FRONTEND_DIR/node_modules (run npm ci there)"
command -v node >/dev/null 2>&1 || missing "node not found"

if [ $# -gt 0 ]; then files=("$@"); else files=("$here"/*.test.mjs); fi
exec node --test --test-reporter=spec "${files[@]}"

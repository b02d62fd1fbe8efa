# Sourced by the scripts that drive a helper rather than the program:
# wait_for SECONDS WHAT CMD... runs CMD until it succeeds, or fail()s
# ("timed out waiting for WHAT") after SECONDS. Needs fail.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && fail "timed out waiting for $what"
    sleep 0.1
  done
}

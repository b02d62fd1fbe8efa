#!/usr/bin/env bash
# The real program's web process is killed during the start, before the pages
# have loaded, and again once the main page is in: each time the main page
# must come up (its first call reaches the program) and the program stay up.
# A page whose process ended before its load reached any content used to stay
# blank: reloading repeats only a load that has got that far.
set -u
source "$(dirname "$0")/real_program.sh"

# The program's first web process, once it has started its own threads (an
# earlier kill makes the program abort as it launches the process).
web_process() {
  local w
  w=$(pgrep -P "$pid" -x WebKitWebProces | head -n 1)
  [ -n "$w" ] && grep -qx EventDispatcher /proc/"$w"/task/*/comm 2>/dev/null && echo "$w"
}

HOME=$home GST_REGISTRY_1_0="$(dirname "$exe")/test-gst-registry.bin" "$exe" >"$home/out.txt" 2>&1 &
pid=$!
end=$((SECONDS + 60))
until web=$(web_process); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its web process started"
  [ "$SECONDS" -lt "$end" ] || fail "no web process within 60 s"
  sleep 0.01
done
kill -9 "$web"
echo "killed web process $web before the pages loaded"
wait_for 90 "the main page after its process ended" logged "[cmd] get_settings called"
logged "The page of window main stopped" || fail "the program did not see the web process end"

# Once the page is in, a new process must load it again.
before=$(logged_times "[cmd] get_settings called")
for w in $(pgrep -P "$pid" -x WebKitWebProces); do kill -9 "$w"; done
echo "killed the web processes of the loaded pages"
again() { [ "$(logged_times "[cmd] get_settings called")" -gt "$before" ]; }
wait_for 90 "the main page once more" again
stop_cleanly
echo ok

#!/usr/bin/env bash
# Start-up bench: the real program against the floor, a bare GTK window with a
# WebKitGTK view showing a static page, on the same X server in one run.
# Measures the time from launch to the splash window mapped and painted, to
# the main window shown, and the idle memory (RSS and PSS of the process and
# its WebKit helper processes) 3 s after start-up has settled. Prints the
# median of RUNS runs (after one warm-up run each) and the ratios.
#
#   bench/startup_bench.sh [BUILD_DIR]      (default: build; RUNS=5)
#
# Without a display it starts its own Xvfb, session bus and keyring. Not part
# of the test run: the numbers depend on the machine's load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-5}
settle=${SETTLE_SECONDS:-3}

if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- sh -c '
    printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    exec bash "$0" "$@"' "$0" "$build"
fi

korvala=$build/korvala
[ -x "$korvala" ] || { echo "no korvala in $build" >&2; exit 1; }
work=$(mktemp -d)
running=
cleanup() {
  [ -n "$running" ] && kill -9 $running 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/bare_webview" "$here/bare_webview.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -Wall -Wextra -o "$work/launch_watch" "$here/launch_watch.c" $(pkg-config --cflags --libs x11)

# The process and everything it started, at any depth.
family() {
  local all=" $1 " grew=1
  while [ $grew -eq 1 ]; do
    grew=0
    while read -r p pp; do
      case "$all" in *" $pp "*) case "$all" in *" $p "*) ;; *) all="$all$p "; grew=1 ;; esac ;; esac
    done < <(ps -e -o pid=,ppid=)
  done
  echo $all
}

# "RSS_KIB PSS_KIB" summed over the family.
memory() {
  local rss=0 pss=0 p v
  for p in $(family "$1"); do
    v=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null) && rss=$((rss + ${v:-0}))
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) && pss=$((pss + ${v:-0}))
  done
  echo "$rss $pss"
}

stop() {
  local members
  members=$(family "$1")
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -9 $members 2>/dev/null || true
  for p in $members; do
    for _ in $(seq 1 40); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done
  running=
}

value() { awk -v k="$1" -v i="$2" '$1 == k && $2 == i {print $3; exit}' "$3"; }

# One run: appends "splash_map splash_paint main_map main_paint rss pss" to
# RESULTS ("-" where a window was not seen; for the bare view its one window
# is the "splash").
measure() {
  local results=$1 title=$2 count=$3 out=$work/out pid mem
  shift 3
  "$work/launch_watch" "$title" "$count" 15000 -- "$@" >"$out"
  pid=$(awk '$1 == "pid" {print $2}' "$out")
  running=$pid
  sleep "$settle"
  mem=$(memory "$pid")
  stop "$pid"
  local splash_map splash_paint main_map main_paint
  splash_map=$(value map 0 "$out") splash_paint=$(value paint 0 "$out")
  main_map=$(value map 1 "$out") main_paint=$(value paint 1 "$out")
  echo "${splash_map:--} ${splash_paint:--} ${main_map:--} ${main_paint:--} $mem" >>"$results"
}

median() { awk '$1 != "-" && $1 != ""' | sort -n | awk '{a[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.1f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

home=$work/home
mkdir -p "$home" "$work/warmup"
for i in $(seq 0 "$runs"); do
  into=$work/warmup
  if [ "$i" -gt 0 ]; then into=$work; fi
  HOME=$home measure "$into/real" Korvala 2 "$korvala"
  measure "$into/bare" bare-webview 1 "$work/bare_webview"
  if [ "$i" -gt 0 ]; then
    echo "run $i: korvala [$(tail -n1 "$work/real")]  bare [$(tail -n1 "$work/bare")]" >&2
  fi
done

column_of() { awk -v c="$2" '{print $c}' "$1" | median; }
r_splash_map=$(column_of "$work/real" 1); r_splash_paint=$(column_of "$work/real" 2)
r_main_map=$(column_of "$work/real" 3); r_main_paint=$(column_of "$work/real" 4)
r_rss=$(column_of "$work/real" 5); r_pss=$(column_of "$work/real" 6)
b_map=$(column_of "$work/bare" 1); b_paint=$(column_of "$work/bare" 2)
b_rss=$(column_of "$work/bare" 5); b_pss=$(column_of "$work/bare" 6)

ratio() { if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; fi; }
mib() { if [ "$1" = "-" ]; then echo "-"; else awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; fi; }

echo
echo "median of $runs runs (after a warm-up run), load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-32s %12s %12s %8s\n' "metric" "korvala" "bare view" "ratio"
printf '%-32s %12s %12s %8s\n' "window mapped (ms)" "$r_splash_map" "$b_map" "$(ratio "$r_splash_map" "$b_map")"
printf '%-32s %12s %12s %8s\n' "window painted (ms)" "$r_splash_paint" "$b_paint" "$(ratio "$r_splash_paint" "$b_paint")"
printf '%-32s %12s %12s %8s\n' "main window shown (ms)" "$r_main_map" "$b_paint" "$(ratio "$r_main_map" "$b_paint")"
printf '%-32s %12s %12s %8s\n' "main window painted (ms)" "$r_main_paint" "$b_paint" "$(ratio "$r_main_paint" "$b_paint")"
printf '%-32s %12s %12s %8s\n' "idle RSS, with helpers (MiB)" "$(mib "$r_rss")" "$(mib "$b_rss")" "$(ratio "$r_rss" "$b_rss")"
printf '%-32s %12s %12s %8s\n' "idle PSS, with helpers (MiB)" "$(mib "$r_pss")" "$(mib "$b_pss")" "$(ratio "$r_pss" "$b_pss")"
echo "(korvala's window rows are its splash window; the main window rows compare with the bare view painted)"
painted=$(awk '$2 != "-"' "$work/real" | wc -l)
echo "korvala's splash was painted before the main window replaced it in $painted of $runs runs"
echo "(PSS shares pages with every other WebKit process on the machine: compare it only on a quiet one)"

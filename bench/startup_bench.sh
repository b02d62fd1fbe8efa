#!/usr/bin/env bash
# Start-up bench: the real program against the floor, a bare GTK window with a
# WebKitGTK view showing a static page, on the same X server in one run.
# Measures, from launch: the splash window painted, the main window shown and
# painted, the idle memory (RSS and PSS of the process and every process it
# started) and the CPU time the whole family used, both taken 10 s after the
# launch. The two programs take turns, each round starting with the other
# one, so the machine's load falls on both sides alike. Prints the median of
# RUNS rounds (after one warm-up round) and the ratios to the bare window.
#
#   bench/startup_bench.sh [BUILD_DIR]   (default: build; RUNS=7, SAMPLE_SECONDS=10)
#
# Without a display it starts its own Xvfb, session bus and keyring. Not part
# of the test run: the numbers depend on the machine's load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-7}
sample=${SAMPLE_SECONDS:-10}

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

# "RSS_KIB PSS_KIB CPU_MS" summed over the family. The CPU time counts the
# children that ended and were reaped too (a closed page's web process).
usage() {
  local rss=0 pss=0 ticks=0 p v
  for p in $(family "$1"); do
    v=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null) && rss=$((rss + ${v:-0}))
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) && pss=$((pss + ${v:-0}))
    # utime stime cutime cstime: fields 14-17, counted after the ") " that ends the name.
    v=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13 + $14 + $15}') && ticks=$((ticks + ${v:-0}))
  done
  echo "$rss $pss $((ticks * 1000 / hz))"
}
hz=$(getconf CLK_TCK)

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

now_ms() { date +%s%3N; }

# One run: appends "splash_map splash_paint main_map main_paint rss pss cpu"
# to RESULTS ("-" where a window was not seen; for the bare view its one
# window is the "splash").
measure() {
  local results=$1 title=$2 count=$3 out=$work/out pid use start left
  shift 3
  start=$(now_ms)
  "$work/launch_watch" "$title" "$count" $((sample * 1000)) -- "$@" >"$out"
  pid=$(awk '$1 == "pid" {print $2}' "$out")
  running=$pid
  left=$((start + sample * 1000 - $(now_ms)))
  [ "$left" -gt 0 ] && sleep "$(awk -v ms="$left" 'BEGIN {printf "%.3f", ms / 1000}')"
  use=$(usage "$pid")
  stop "$pid"
  local splash_map splash_paint main_map main_paint
  splash_map=$(value map 0 "$out") splash_paint=$(value paint 0 "$out")
  main_map=$(value map 1 "$out") main_paint=$(value paint 1 "$out")
  echo "${splash_map:--} ${splash_paint:--} ${main_map:--} ${main_paint:--} $use" >>"$results"
}

median() { awk '$1 != "-" && $1 != ""' | sort -n | awk '{a[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.1f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

home=$work/home
# A runtime folder of its own: a korvala the user runs would otherwise take
# each launch over as a second instance.
runtime=$work/runtime
mkdir -p "$home" "$work/warmup"
mkdir -m 700 "$runtime"
for i in $(seq 0 "$runs"); do
  into=$work/warmup
  if [ "$i" -gt 0 ]; then into=$work; fi
  if [ $((i % 2)) -eq 0 ]; then
    HOME=$home XDG_RUNTIME_DIR=$runtime measure "$into/real" Korvala 2 "$korvala"
    measure "$into/bare" bare-webview 1 "$work/bare_webview"
  else
    measure "$into/bare" bare-webview 1 "$work/bare_webview"
    HOME=$home XDG_RUNTIME_DIR=$runtime measure "$into/real" Korvala 2 "$korvala"
  fi
  if [ "$i" -gt 0 ]; then
    echo "run $i: korvala [$(tail -n1 "$work/real")]  bare [$(tail -n1 "$work/bare")]  load $(cut -d' ' -f1 /proc/loadavg)" >&2
  fi
done

column_of() { awk -v c="$2" '{print $c}' "$1" | median; }
r_splash_map=$(column_of "$work/real" 1); r_splash_paint=$(column_of "$work/real" 2)
r_main_map=$(column_of "$work/real" 3); r_main_paint=$(column_of "$work/real" 4)
r_rss=$(column_of "$work/real" 5); r_pss=$(column_of "$work/real" 6); r_cpu=$(column_of "$work/real" 7)
b_map=$(column_of "$work/bare" 1); b_paint=$(column_of "$work/bare" 2)
b_rss=$(column_of "$work/bare" 5); b_pss=$(column_of "$work/bare" 6); b_cpu=$(column_of "$work/bare" 7)

ratio() { if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; fi; }
mib() { if [ "$1" = "-" ]; then echo "-"; else awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; fi; }

echo
echo "median of $runs rounds (after a warm-up round), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
printf '%-34s %12s %12s %8s\n' "metric" "korvala" "bare view" "ratio"
printf '%-34s %12s %12s %8s\n' "splash window mapped (ms)" "$r_splash_map" "$b_map" "$(ratio "$r_splash_map" "$b_map")"
printf '%-34s %12s %12s %8s\n' "splash window painted (ms)" "$r_splash_paint" "$b_paint" "$(ratio "$r_splash_paint" "$b_paint")"
printf '%-34s %12s %12s %8s\n' "main window shown (ms)" "$r_main_map" "$b_paint" "$(ratio "$r_main_map" "$b_paint")"
printf '%-34s %12s %12s %8s\n' "main window painted (ms)" "$r_main_paint" "$b_paint" "$(ratio "$r_main_paint" "$b_paint")"
printf '%-34s %12s %12s %8s\n' "idle RSS at ${sample} s, family (MiB)" "$(mib "$r_rss")" "$(mib "$b_rss")" "$(ratio "$r_rss" "$b_rss")"
printf '%-34s %12s %12s %8s\n' "idle PSS at ${sample} s, family (MiB)" "$(mib "$r_pss")" "$(mib "$b_pss")" "$(ratio "$r_pss" "$b_pss")"
printf '%-34s %12s %12s %8s\n' "CPU time, first ${sample} s (ms)" "$r_cpu" "$b_cpu" "$(ratio "$r_cpu" "$b_cpu")"
echo "(the bare view's one window is compared with both of korvala's: its first paint is the floor)"
painted=$(awk '$2 != "-"' "$work/real" | wc -l)
echo "korvala's splash was painted before the main window replaced it in $painted of $runs rounds"
echo "(PSS shares pages with every other WebKit process on the machine: compare it only on a quiet one)"

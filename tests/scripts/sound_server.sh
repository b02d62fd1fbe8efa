# Sourced by the scripts that need a real sound server of their own: PulseAudio,
# or PipeWire with its session manager and pulse server, each started by hand
# (they run as root too, without systemd) in a private runtime folder under
# $work/sound, with a sink that plays nowhere ("speakers", the default output)
# and a pipe source ("line", the default input) at $source_rate (default
# 48000) that the test feeds in real time. Needs $work, $python, wait_for and
# fail. Every process it starts is ended by its id in stop_sound_server.
#
#   start_sound_server pulseaudio|pipewire   exports PULSE_SERVER
#   stop_sound_server                        ends the feeder and the server
#   feed MODE [ARGS...]                      replaces what feeds the pipe (paced_source.py)
#   drain_pipe                               empties the pipe (before another writer)
#   start_reference FILE, stop_reference     the server's own client records the
#                                            default input beside the program
for tool in pactl parec python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
sound_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_rate=${source_rate:-48000}
sound_kind=
sound_pids=
holder_pid=
feeder_pid=
reference_pid=
fifo=

# The ids of the server's own processes, in the order they were started.
sound_start() {
  local name=$1
  shift
  HOME=$work/sound/home XDG_RUNTIME_DIR=$work/sound/run XDG_CONFIG_HOME=$work/sound/home/.config \
    XDG_STATE_HOME=$work/sound/home/.state PIPEWIRE_RUNTIME_DIR=$work/sound/run \
    "$@" >>"$work/sound/$name.log" 2>&1 &
  sound_pids="$sound_pids $!"
}

sound_server_answers() { pactl info >/dev/null 2>&1; }
sound_source_ready() {
  pactl list short sources 2>/dev/null | grep -q '^[0-9]*[[:space:]]line[[:space:]]' &&
    pactl list short sinks 2>/dev/null | grep -q '^[0-9]*[[:space:]]speakers[[:space:]]'
}

# A writer that holds the pipe open for as long as the server runs: a pipe
# source whose last writer goes does not read from the next one.
hold_pipe() {
  sleep 86400 >"$fifo" &
  holder_pid=$!
}

start_sound_server() {
  sound_kind=$1
  mkdir -p -m 700 "$work/sound/run" "$work/sound/home"
  fifo=$work/sound/line.fifo
  export PULSE_SERVER=unix:$work/sound/run/pulse/native
  case $sound_kind in
    pulseaudio)
      command -v pulseaudio >/dev/null || { echo "needs pulseaudio"; exit 77; }
      mkdir -p "$work/sound/run/pulse"
      cat >"$work/sound/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/sound/run/pulse/native
load-module module-null-sink sink_name=speakers
load-module module-pipe-source source_name=line file=$fifo format=s16le rate=$source_rate channels=1
set-default-sink speakers
set-default-source line
EOF
      # Off the session bus: a second PulseAudio on one bus gives up at once
      # ("D-Bus name org.PulseAudio1 already taken"), and tests run side by side.
      sound_start pulseaudio env DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null \
        pulseaudio -n -F "$work/sound/default.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --log-target=stderr
      wait_for 20 "the sound server" sound_source_ready
      hold_pipe
      ;;
    pipewire)
      for tool in pipewire wireplumber pipewire-pulse; do
        command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
      done
      sound_start pipewire pipewire
      pipewire_answers() { test -S "$work/sound/run/pipewire-0"; }
      wait_for 20 "pipewire" pipewire_answers
      sound_start wireplumber wireplumber
      sound_start pipewire-pulse pipewire-pulse
      wait_for 20 "pipewire's pulse server" sound_server_answers
      pactl load-module module-null-sink sink_name=speakers >/dev/null || fail "no null sink in pipewire"
      pactl load-module module-pipe-source source_name=line file="$fifo" format=s16le rate="$source_rate" \
        channels=1 >/dev/null || fail "no pipe source in pipewire"
      wait_for 20 "the sound server's devices" sound_source_ready
      # The session manager picks its defaults on its own: set them and wait
      # until they are in force.
      defaults_set() {
        pactl set-default-sink speakers 2>/dev/null && pactl set-default-source line 2>/dev/null &&
          [ "$(pactl get-default-source 2>/dev/null)" = line ] && [ "$(pactl get-default-sink 2>/dev/null)" = speakers ]
      }
      wait_for 20 "the default devices" defaults_set
      hold_pipe
      ;;
    *) fail "unknown sound server $sound_kind" ;;
  esac
}

# Ends the feeder and the server's processes (last started first) by their
# ids and waits for each.
stop_sound_server() {
  stop_reference
  stop_feeder
  if [ -n "$holder_pid" ]; then
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    holder_pid=
  fi
  local p reversed=
  for p in $sound_pids; do reversed="$p $reversed"; done
  for p in $reversed; do
    kill -TERM "$p" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  sound_pids=
}

# Starts the sound server again after stop_sound_server, as it was.
restart_sound_server() { start_sound_server "$sound_kind"; }

stop_feeder() {
  if [ -n "$feeder_pid" ]; then
    kill "$feeder_pid" 2>/dev/null
    wait "$feeder_pid" 2>/dev/null
    feeder_pid=
  fi
}

# feed MODE [ARGS...]: replaces whatever feeds the pipe source now, and waits
# until the new feeder has the pipe open (and its first block written). The
# server reads the pipe only while something records: what the old feeder
# left in it goes first.
feed() {
  stop_feeder
  drain_pipe
  rm -f "$work/sound/feeding"
  "$python" "$sound_here/paced_source.py" "$fifo" "$source_rate" "$1" "$work/sound/feeding" "${@:2}" &
  feeder_pid=$!
  wait_for 20 "the $1 feeder" test -e "$work/sound/feeding"
}

# start_reference FILE: what the source gives, recorded by the server's own
# client into FILE (raw mono s16le at $source_rate, the source's rate) until
# stop_reference; returns once samples arrive. A measuring instrument: it goes
# ahead of the test's load, which is there for the program, and asks for the
# 10 ms the program's source element asks for, so the server's cycle stays
# the same when the program joins. (On PipeWire, pw-record beside the program
# garbled what the pipe source gave everyone.)
start_reference() {
  stop_reference
  : >"$1"
  nice -n -10 parec --device=line --latency-msec=10 --raw --format=s16le --rate="$source_rate" --channels=1 \
    >"$1" 2>>"$work/sound/reference.log" &
  reference_pid=$!
  wait_for 20 "the reference recording" test -s "$1"
}
stop_reference() {
  if [ -n "$reference_pid" ]; then
    kill "$reference_pid" 2>/dev/null
    wait "$reference_pid" 2>/dev/null
    reference_pid=
  fi
}

# What a feeder left in the pipe while nothing recorded goes.
drain_pipe() {
  "$python" -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
try:
    while os.read(fd, 65536):
        pass
except BlockingIOError:
    pass' "$fifo"
}

sound_server_log() {
  local f
  for f in "$work"/sound/*.log; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }
  done
}

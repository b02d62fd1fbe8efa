# Sourced by the scripts that record speech in the real program: the settings
# and actions of a program whose speech action (hotkey super+ctrl+alt+s,
# copying its answer) transcribes through a loopback OpenAI-style endpoint,
# and that endpoint's key in the keyring. Needs $home, $connection, $port,
# $sample_rate, $account and $api_key when called ($audio_extra, if set, is
# added to the audio section; $window_mode, if set, replaces usually_tray); defines forget_key, write_speech_fixture, and
# wait_for, logged and page_closed_splash (which use the script's $pid, $log and fail).
# wait_for SECONDS WHAT COMMAND...: polls every 0.1 s.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && fail "the program ended while waiting for $what"
    [ "$SECONDS" -ge "$end" ] && fail "timed out waiting for $what"
    sleep 0.1
  done
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
# Whether the page itself asked to close the splash. The program closes it on
# its own after 10 s, and on a busy machine a page still loading then would
# miss a hotkey's event: count only the calls that were not the program's.
page_closed_splash() {
  local calls forced
  calls=$(grep -cF "[close_splash] called" "$log" 2>/dev/null)
  forced=$(grep -cF "[splash-timeout]" "$log" 2>/dev/null)
  [ "${calls:-0}" -gt "${forced:-0}" ]
}

forget_key() {
  secret-tool clear xdg:schema org.korvala.Secret service Korvala account "$account" >/dev/null 2>&1
}

write_speech_fixture() {
  # A local-class provider may use plain HTTP on the loopback address. The own
  # title bar is on (no system decorations); the text quick-prompt rows are the
  # defaults.
  cat >"$home/.korvala/settings.json" <<EOF
{
  "app": { "ui_decorations": false, "window_mode": "${window_mode:-usually_tray}" },
  "audio": { "sample_rate": $sample_rate${audio_extra:-} },
  "routing_defaults": { "default_stt_connection_id": "$connection" },
  "connections": [
    {
      "connection_id": "$connection",
      "display_name": "Loopback speech",
      "provider_id": "ollama",
      "capabilities": ["stt"],
      "model_id": "whisper-loopback",
      "default_for": ["stt"],
      "endpoint_url": "http://127.0.0.1:$port/v1"
    }
  ]
}
EOF
  # Three visible actions (one of them the speech action, copying its answer)
  # and one hidden; the other shipped actions are deleted.
  cat >"$home/.korvala/actions.json" <<'EOF'
{
  "catalog_version": 1,
  "deleted_default_ids": ["default_rewrite_en", "default_correction", "default_translate_en", "default_translate_de"],
  "actions": [
    { "id": "paste_plain", "kind": "builtin", "mode": "local_transform",
      "display_key": "builtin.paste_plain_unformatted_text", "description_key": "builtin.paste_plain_desc",
      "enabled": true, "sequence": 0, "direct_hotkey": "<cmd>+<ctrl>+<alt>+p",
      "local_transform_config": { "type": "regex", "pattern": ".*", "replacement": "$0" } },
    { "id": "default_diplomatic_rewrite", "kind": "custom", "mode": "static_text_paste",
      "display_key": "custom.diplomatic_rewrite", "description_key": "custom.diplomatic_rewrite_desc",
      "custom_name": "Diplomatic Rewrite Prompt", "enabled": true, "sequence": 1,
      "direct_hotkey": "<cmd>+<ctrl>+<alt>+r", "static_text_template": "Please be kind:\n\n" },
    { "id": "stt_paste", "kind": "builtin", "mode": "ai_transform",
      "display_key": "builtin.paste_audio_microphone_to_text",
      "description_key": "builtin.paste_audio_microphone_to_text_desc",
      "enabled": true, "sequence": 2, "direct_hotkey": "<cmd>+<ctrl>+<alt>+s",
      "hotkey_execution_mode": "clipboard",
      "capability_requirements": [{ "capability": "stt", "min_sequence": 1 }] },
    { "id": "default_rewrite", "kind": "custom", "mode": "ai_transform", "hidden": true,
      "display_key": "custom.rewrite_correct", "description_key": "custom.rewrite_correct_desc",
      "custom_name": "Rewrite", "enabled": false, "sequence": 10, "prompt_template": "Rewrite.",
      "capability_requirements": [{ "capability": "llm", "min_sequence": 1 }] }
  ]
}
EOF
  # The key as the program's keyring store keeps it.
  forget_key
  printf %s "$api_key" | secret-tool store --label="Korvala ($account)" \
    xdg:schema org.korvala.Secret service Korvala account "$account" || fail "cannot store the key in the keyring"
}

# start_pulse_server RATE: a private PulseAudio (it runs as root too, without
# systemd) in $work/pulse, with a sink that plays nowhere and, as the default
# source "line", the pipe $work/line.fifo of mono 16-bit samples at RATE that
# the test writes to. Sets $fifo, $pulse_pid and PULSE_SERVER (exported).
sound_server_up() { pactl list short sources 2>/dev/null | grep -q '^[0-9]*[[:space:]]line[[:space:]]'; }
start_pulse_server() {
  fifo=$work/line.fifo
  mkdir -p "$work/pulse" "$work/pulse-home"
  cat >"$work/pulse/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=speakers
load-module module-pipe-source source_name=line file=$fifo format=s16le rate=$1 channels=1
set-default-sink speakers
set-default-source line
EOF
  export PULSE_SERVER=unix:$work/pulse/native
  # Off the session bus: a second PulseAudio on one bus gives up at once
  # ("D-Bus name org.PulseAudio1 already taken"), and tests run side by side.
  HOME=$work/pulse-home XDG_RUNTIME_DIR=$work/pulse DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null \
    pulseaudio -n -F "$work/pulse/default.pa" \
    --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target="file:$work/pulse/log" &
  pulse_pid=$!
  wait_for 20 "the sound server" sound_server_up
}

count_logged() { grep -cF -- "$1" "$log" 2>/dev/null; }

# record_by_hotkey SECONDS: presses the speech hotkey, waits until the overlay
# shows, records for SECONDS and presses again.
record_by_hotkey() {
  local shown before
  shown=$(count_logged "Overlay shown at logical")
  before=$(count_logged "emit start-recording: action_id=stt_paste")
  xdotool key super+ctrl+alt+s
  overlay_shown() { [ "$(count_logged "Overlay shown at logical")" -gt "$shown" ]; }
  wait_for 20 "the page to show the recording overlay" overlay_shown
  sleep "$1"
  xdotool key super+ctrl+alt+s
  pressed() { [ "$(count_logged "emit start-recording: action_id=stt_paste")" -ge $((before + 2)) ]; }
  wait_for 10 "the second press to reach the program" pressed
}

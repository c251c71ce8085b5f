#!/usr/bin/env bash
# A PulseAudio sound server of the tests' own, with one null sink ("qv_null", 48 kHz stereo,
# 32-bit float) whose monitor records what is played into it: a sound card for machines that
# have none.
#
#   pulse_null_sink.sh start DIR   starts the daemon (socket DIR/native), returns once it answers
#   pulse_null_sink.sh stop DIR    stops the daemon started in DIR
#
# Clients reach it with PULSE_SERVER=unix:DIR/native; ALSA programs then play through it (the
# ALSA pulse plug-in makes it ALSA's default device while it runs). Nothing outside DIR is used,
# so it runs beside a desktop's own server and beside other test runs.
set -euo pipefail

command="${1:?start or stop}"
dir="${2:?a folder for the daemon}"

stop() {
  if [ -f "$dir/daemon.pid" ]; then
    pid="$(cat "$dir/daemon.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/daemon.pid"
  fi
}

case "$command" in
  start)
    for tool in pulseaudio pactl parec; do
      command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/deps.sh installs it" >&2; exit 1; }
    done
    stop
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/runtime/pulse" "$dir/state"
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" \
           PULSE_STATE_PATH="$dir/state"
    unset PULSE_SERVER
    # Root is warned about but allowed; no configuration file, no D-Bus, no real-time requests.
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
        --high-priority=no --log-target=stderr \
        -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        -L "module-null-sink sink_name=qv_null format=float32le rate=48000 channels=2" \
        < /dev/null > "$dir/daemon.log" 2>&1 &
    echo $! > "$dir/daemon.pid"
    for _ in $(seq 100); do
      if PULSE_SERVER="unix:$dir/native" pactl info > /dev/null 2>&1; then
        PULSE_SERVER="unix:$dir/native" pactl set-default-sink qv_null
        echo "PulseAudio null sink running in $dir"
        exit 0
      fi
      sleep 0.1
    done
    echo "the PulseAudio daemon did not answer:" >&2
    cat "$dir/daemon.log" >&2
    stop
    exit 1
    ;;
  stop)
    stop
    echo "PulseAudio null sink in $dir stopped"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac

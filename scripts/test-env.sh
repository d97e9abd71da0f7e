# Sourced by scripts/test and scripts/run: a private X display, window manager,
# compositor and PulseAudio daemon under a temporary HOME. Everything started here is
# stopped by pid on exit.
#   PELLARO_ENV_DIR   the temporary folder (created)
set -u
PELLARO_ENV_DIR=$(mktemp -d /tmp/pellaro-env-XXXXXX)
mkdir -p "$PELLARO_ENV_DIR"/{home,config,data,cache,run}
chmod 700 "$PELLARO_ENV_DIR/run"
_pellaro_pids=()

pellaro_env_stop() {
  for pid in "${_pellaro_pids[@]+"${_pellaro_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  if [ -f "$PELLARO_ENV_DIR/run/pulse/pid" ]; then kill "$(cat "$PELLARO_ENV_DIR/run/pulse/pid")" 2>/dev/null || true; fi
  sleep 0.2
  rm -rf "$PELLARO_ENV_DIR"
}

pellaro_env_start_display() {
  # Xvfb picks a free display itself and writes its number, so parallel runs never share one.
  local fd_file="$PELLARO_ENV_DIR/display"
  Xvfb -displayfd 7 -screen 0 1920x1080x24 -nolisten tcp 7>"$fd_file" >"$PELLARO_ENV_DIR/xvfb.log" 2>&1 &
  _pellaro_pids+=($!)
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  if [ -s "$fd_file" ]; then export DISPLAY=":$(head -n1 "$fd_file")"; fi
  [ -n "${DISPLAY:-}" ] || { echo "could not start Xvfb" >&2; return 1; }
  openbox >"$PELLARO_ENV_DIR/openbox.log" 2>&1 &
  _pellaro_pids+=($!)
  xcompmgr >"$PELLARO_ENV_DIR/xcompmgr.log" 2>&1 &
  _pellaro_pids+=($!)
}

pellaro_env_start_pulse() {
  cat >"$PELLARO_ENV_DIR/ci.pa" <<'PA'
load-module module-null-sink sink_name=ci_sink rate=48000 channels=2 norewinds=1 sink_properties=device.description=CI_Sink
load-module module-native-protocol-unix auth-anonymous=1
set-default-sink ci_sink
set-default-source ci_sink.monitor
PA
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$PELLARO_ENV_DIR/home" XDG_RUNTIME_DIR="$PELLARO_ENV_DIR/run" \
    pulseaudio -n -F "$PELLARO_ENV_DIR/ci.pa" --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes \
    --use-pid-file=yes --log-target=file:"$PELLARO_ENV_DIR/pulse.log" || echo "warning: PulseAudio did not start" >&2
  export PULSE_SERVER="unix:$PELLARO_ENV_DIR/run/pulse/native"
  export PULSE_COOKIE="$PELLARO_ENV_DIR/home/.config/pulse/cookie"
}

export HOME="$PELLARO_ENV_DIR/home"
export XDG_CONFIG_HOME="$PELLARO_ENV_DIR/config" XDG_DATA_HOME="$PELLARO_ENV_DIR/data"
export XDG_CACHE_HOME="$PELLARO_ENV_DIR/cache" XDG_RUNTIME_DIR="$PELLARO_ENV_DIR/run"
export DBUS_SESSION_BUS_ADDRESS="disabled:" NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset DISPLAY

# Sourced by the benchmark scripts: one skylantern-painter at a time, on the
# CPUs the script keeps for it.
#
#   painter=<path>; painter_cpus=<taskset list>; painter_options=(--window)
#   . bench/painter_control.sh
#   start_painter box --fps 60 ... stop_painter
#
# A painter that is gone a second after its start ends the script.

painter_pid=""

stop_painter() {
  if [ -n "$painter_pid" ]; then
    kill "$painter_pid" 2>/dev/null || true
    wait "$painter_pid" 2>/dev/null || true
    painter_pid=""
  fi
}

start_painter() {
  stop_painter
  taskset -c "$painter_cpus" "$painter" "$@" "${painter_options[@]+"${painter_options[@]}"}" &
  painter_pid=$!
  sleep 1
  kill -0 "$painter_pid" 2>/dev/null || {
    echo "the painter ($*) did not start" >&2
    exit 1
  }
}

# Helpers shared by the benchmark scripts (sourced, not run).

# A port nobody answers on (bounded number of tries).
free_port() {
  local p i
  for i in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo "no free port found" >&2; exit 1
}

wait_listening() {  # <port> <pid> [seconds, default 10]
  local i
  for i in $(seq 1 $((${3:-10} * 10))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || { echo "server on port $1 exited" >&2; exit 1; }
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2; exit 1
}

#!/usr/bin/env bash
# TLS handshakes per second with a client certificate: tolvek against nginx
# (one worker, same certificates, ssl_verify_client on, no session cache or
# tickets, one request per connection), ECDSA P-256 and RSA-2048, TLS 1.3
# and 1.2, in one run; then tolvek's resumed handshakes.
# The servers take turns in short rounds and the medians are shown, since a
# shared machine's load drifts; the server CPU time per handshake is the
# steadier figure.
# usage: bench/tls_handshakes.sh [rounds] [seconds per round] [build dir]
set -euo pipefail

rounds=${1:-5}
secs=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${3:-$root/build}" && pwd)
"$root/scripts/install-deps.sh" nginx >/dev/null
[ -x "$build/tolvek" ] || { echo "no $build/tolvek; build it first" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/tolvek-bench-tls.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

start_tolvek() {  # <cert dir> <port>; sets server_pid
  (cd "$1" && exec "$build/tolvek" -p "$2" >"$1/tolvek.out" 2>"$1/tolvek.err") &
  server_pid=$!
  pids+=("$server_pid")
  wait_listening "$2" "$server_pid"
}

start_nginx() {  # <cert dir> <port>
  local d=$1 conf=$1/nginx.conf
  cat >"$conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/nginx-error.log;
events { worker_connections 256; }
http {
  access_log $d/nginx-access.log;
  client_body_temp_path $d/tmp-body;
  proxy_temp_path $d/tmp-proxy;
  fastcgi_temp_path $d/tmp-fastcgi;
  uwsgi_temp_path $d/tmp-uwsgi;
  scgi_temp_path $d/tmp-scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$2 ssl;
    ssl_certificate $d/cert.pem;
    ssl_certificate_key $d/cert.pem;
    ssl_client_certificate $d/cacert.pem;
    ssl_verify_client on;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers ECDHE+AESGCM:ECDHE+CHACHA20;
    ssl_session_cache off;
    ssl_session_tickets off;
    location / { return 200 '{"couchdb":"Welcome"}\n'; }
  }
}
EOF
  "$nginx_bin" -p "$d" -e "$d/nginx-error.log" -c "$conf" &
  server_pid=$!
  pids+=("$server_pid")
  wait_listening "$2" "$server_pid"
}

# CPU time (clock ticks, user + system) of a process and its children: the
# machine may be shared, so the server's own CPU per handshake is the steadier
# figure.
cpu_ticks() {  # <pid>
  local p total=0
  for p in "$1" $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Runs s_time and sets conn_rate (connections per second, timed here: s_time
# counts whole seconds only) and cpu_ms (server CPU milliseconds per
# connection).  <mode> is -new or -reuse; with <page> the client also fetches
# it, as a real client would.
measure() {  # <cert dir> <port> <server pid> <mode> <protocol option> [page]
  local out www=() t0 t1 c0 c1 n
  [ $# -ge 6 ] && www=(-www "$6")
  c0=$(cpu_ticks "$3")
  t0=$(date +%s.%N)
  out=$(openssl s_time -connect "127.0.0.1:$2" "$4" "$5" -time "$secs" "${www[@]}" \
          -cert "$1/client.pem" -key "$1/client.key" -CAfile "$1/cacert.pem" 2>&1) || true
  t1=$(date +%s.%N)
  c1=$(cpu_ticks "$3")
  n=$(echo "$out" | awk '/connections in [0-9.]+ real seconds/ { n = $1 } END { print n + 0 }')
  conn_rate=$(awk -v n="$n" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", n / (b - a) }')
  cpu_ms=$(awk -v n="$n" -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" \
             'BEGIN { if (n > 0) printf "%.2f", 1000 * c / hz / n; else print "n/a" }')
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Medians over the rounds of two alternating measurements; sets a, a_cpu
# (first) and b, b_cpu (second).  Each side is "<port> <pid> <mode> [page]".
compare() {  # <cert dir> <protocol option> <side a...> -- <side b...>
  local d=$1 proto=$2 i ra=() ca=() rb=() cb=() sa=() sb=()
  shift 2
  while [ "$1" != -- ]; do sa+=("$1"); shift; done
  shift
  sb=("$@")
  for i in $(seq 1 "$rounds"); do
    measure "$d" "${sa[0]}" "${sa[1]}" "${sa[2]}" "$proto" "${sa[@]:3}"
    ra+=("$conn_rate"); ca+=("$cpu_ms")
    measure "$d" "${sb[0]}" "${sb[1]}" "${sb[2]}" "$proto" "${sb[@]:3}"
    rb+=("$conn_rate"); cb+=("$cpu_ms")
  done
  a=$(median "${ra[@]}"); a_cpu=$(median "${ca[@]}")
  b=$(median "${rb[@]}"); b_cpu=$(median "${cb[@]}")
}

echo "medians of $rounds rounds of ${secs}s each"
printf '%-6s %-7s %10s %10s %6s   %s\n' keys proto "tolvek/s" "nginx/s" ratio \
  "server CPU ms per handshake: tolvek / nginx"
resumed_lines=()
for keys in ecdsa rsa; do
  d=$work/$keys
  opt=(); [ "$keys" = rsa ] && opt=(--rsa)
  "$root/scripts/make-certs.sh" "${opt[@]}" "$d" >/dev/null
  ours=$(free_port); start_tolvek "$d" "$ours"; ours_pid=$server_pid
  theirs=$(free_port); start_nginx "$d" "$theirs"; theirs_pid=$server_pid
  # Full handshakes with one request each.
  for proto in -tls1_3 -tls1_2; do
    compare "$d" "$proto" "$ours" "$ours_pid" -new / -- "$theirs" "$theirs_pid" -new /
    printf '%-6s %-7s %10s %10s %6s   %s / %s\n' "$keys" "${proto#-}" "$a" "$b" \
      "$(ratio "$a" "$b")" "$a_cpu" "$b_cpu"
  done
  # Resumption: s_time gives up a session that ends without a closure alert
  # once it has read a reply, and tolvek sends none; so both sides of this
  # ratio connect without a request.  TLS 1.2 only: TLS 1.3 tickets come
  # after the handshake, and a client that reads nothing never gets them.
  compare "$d" -tls1_2 "$ours" "$ours_pid" -reuse -- "$ours" "$ours_pid" -new
  resumed_lines+=("$(printf '%-6s tls1_2  tolvek resumed %s/s, full %s/s, ratio %s (CPU ms %s / %s)' \
    "$keys" "$a" "$b" "$(ratio "$a" "$b")" "$a_cpu" "$b_cpu")")
done
printf '%s\n' "${resumed_lines[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

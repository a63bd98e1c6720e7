#!/usr/bin/env bash
# Full mutual-TLS handshakes: tolvek against nginx (one worker, same
# certificates, ssl_verify_client on, no session cache or tickets, one request
# per connection), ECDSA P-256 and RSA-2048, TLS 1.3 and 1.2, in one run, with
# `openssl s_time -new` and a client certificate.  The two servers take turns
# in short rounds, the first one changing from round to round; each round
# gives a paired ratio (tolvek / nginx, measured back to back), and the
# medians of those ratios are reported with their range, beside each side's
# median handshakes per second and server CPU per handshake (the steadier
# figure on a shared machine).
# Then tolvek's resumed handshakes against its full ones (bench/tls_client.c,
# one GET / each, TLS 1.3 and 1.2), and the crypto floor of a full handshake
# from `openssl speed`: the server's signature, two verifications (the client
# certificate's and its CertificateVerify), two X25519 operations, and the
# server CPU of a bare TCP accept/read/write/close (bench/trivial_server.c).
# usage: bench/tls_handshakes.sh [rounds, default 5] [seconds per round, default 2] [build dir]
set -euo pipefail

rounds=${1:-5}
secs=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${3:-$root/build}" && pwd)
"$root/scripts/install-deps.sh" nginx gcc >/dev/null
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
gcc -O2 -Wall -o "$work/tls_client" "$root/bench/tls_client.c" -lssl -lcrypto
gcc -O2 -Wall -o "$work/http_rate" "$root/bench/http_rate.c"
gcc -O2 -Wall -o "$work/trivial_server" "$root/bench/trivial_server.c"

start_tolvek() {  # <cert dir> <port>; sets server_pid
  (cd "$1" && exec "$build/tolvek" -p "$2" >"$1/tolvek.out" 2>"$1/tolvek.err") &
  server_pid=$!
  pids+=("$server_pid")
  wait_listening "$2" "$server_pid"
}

start_nginx() {  # <cert dir> <port>
  local d=$1 conf=$1/nginx.conf
  nginx_tls_conf "$d" "$2" "master_process on;
worker_processes 1;"
  "$nginx_bin" -p "$d" -e "$d/nginx-error.log" -c "$conf" &
  server_pid=$!
  pids+=("$server_pid")
  wait_listening "$2" "$server_pid"
}

# CPU time in nanoseconds that a process and its children (nginx's worker)
# have spent so far.
cpu_ns() {  # <pid>
  local p total=0
  for p in "$1" $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    total=$((total + $(cut -d' ' -f1 "/proc/$p/schedstat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Sets conn_rate (connections per second, timed here: s_time counts whole
# seconds only) and cpu_us (server CPU µs per connection) from <n> connections
# made between <t0> and now, the server's CPU having been <c0> at <t0>.
rate_and_cpu() {  # <server pid> <n> <t0> <c0>
  local t1 c1
  t1=$(date +%s.%N)
  c1=$(cpu_ns "$1")
  conn_rate=$(awk -v n="$2" -v a="$3" -v b="$t1" 'BEGIN { printf "%.1f", n / (b - a) }')
  cpu_us=$(awk -v n="$2" -v c="$((c1 - $4))" 'BEGIN { if (n > 0) printf "%.0f", c / 1000 / n; else print "n/a" }')
}

# Full handshakes with `openssl s_time -new`, each fetching / as a real client
# would.
measure_s_time() {  # <cert dir> <port> <server pid> <protocol option>
  local out t0 c0 n
  c0=$(cpu_ns "$3")
  t0=$(date +%s.%N)
  out=$(openssl s_time -connect "127.0.0.1:$2" -new "$4" -time "$secs" -www / \
          -cert "$1/client.pem" -key "$1/client.key" -CAfile "$1/cacert.pem" 2>&1) || true
  n=$(echo "$out" | awk '/connections in [0-9.]+ real seconds/ { n = $1 } END { print n + 0 }')
  rate_and_cpu "$3" "$n" "$t0" "$c0"
}

# Full or resumed handshakes with bench/tls_client.c, one GET / each.
measure_client() {  # <cert dir> <port> <server pid> <new|reuse> <tls1_2|tls1_3>
  local t0 c0 n
  c0=$(cpu_ns "$3")
  t0=$(date +%s.%N)
  read -r n _ < <("$work/tls_client" "$2" "$1" 1000000 "$4" "$5" "$secs" || echo 0)
  rate_and_cpu "$3" "$n" "$t0" "$c0"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "n/a" && b > 0) printf "%.2f", a / b; else print "n/a" }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

# Alternating rounds of two measurements, the first side changing every
# round.  Sets a, a_cpu, b, b_cpu (medians), r, r_range (paired rate ratio a/b)
# and c, c_range (paired CPU ratio a/b).
compare() {  # <measure function> <args of side a> -- <args of side b>
  local fn=$1 i ra=() ca=() rb=() cb=() rr=() cr=() sa=() sb=()
  shift
  while [ "$1" != -- ]; do sa+=("$1"); shift; done
  shift
  sb=("$@")
  for i in $(seq 1 "$rounds"); do
    if [ $((i % 2)) -eq 1 ]; then
      "$fn" "${sa[@]}"; ra+=("$conn_rate"); ca+=("$cpu_us")
      "$fn" "${sb[@]}"; rb+=("$conn_rate"); cb+=("$cpu_us")
    else
      "$fn" "${sb[@]}"; rb+=("$conn_rate"); cb+=("$cpu_us")
      "$fn" "${sa[@]}"; ra+=("$conn_rate"); ca+=("$cpu_us")
    fi
    rr+=("$(ratio "${ra[-1]}" "${rb[-1]}")"); cr+=("$(ratio "${ca[-1]}" "${cb[-1]}")")
  done
  a=$(median "${ra[@]}"); a_cpu=$(median "${ca[@]}")
  b=$(median "${rb[@]}"); b_cpu=$(median "${cb[@]}")
  r=$(median "${rr[@]}"); r_range=$(range "${rr[@]}")
  c=$(median "${cr[@]}"); c_range=$(range "${cr[@]}")
}

# --- the crypto floor --------------------------------------------------------
# openssl speed -mr: "+F2:<i>:<bits>:<signs/s>:<verifies/s>" (RSA),
# "+F4:..." the same for ECDSA, "+F5:<i>:<bits>:<ops/s>:<s/op>" (ECDH).
speed=$(openssl speed -seconds 1 -mr rsa2048 ecdsap256 ecdhx25519 2>/dev/null | grep '^+F[245]:')
us_per() {  # <line tag> <field>: µs per operation
  echo "$speed" | awk -F: -v tag="$1" -v f="$2" '$1 == tag { printf "%.1f", 1e6 / $f; exit }'
}
rsa_sign=$(us_per +F2 4) rsa_verify=$(us_per +F2 5)
ec_sign=$(us_per +F4 4) ec_verify=$(us_per +F4 5) x25519=$(us_per +F5 4)
# A bare TCP connection's server CPU: accept, read, write, close.
tcp_port=$(free_port)
"$work/trivial_server" "$tcp_port" &
tcp_pid=$!
pids+=("$tcp_pid")
wait_listening "$tcp_port" "$tcp_pid"
c0=$(cpu_ns "$tcp_pid")
read -r n _ < <("$work/http_rate" "$tcp_port" 1)
tcp_us=$(awk -v n="$n" -v c="$(($(cpu_ns "$tcp_pid") - c0))" 'BEGIN { printf "%.1f", c / 1000 / n }')
declare -A floor
floor[ecdsa]=$(awk -v s="$ec_sign" -v v="$ec_verify" -v x="$x25519" -v t="$tcp_us" \
  'BEGIN { printf "%.0f", s + 2 * v + 2 * x + t }')
floor[rsa]=$(awk -v s="$rsa_sign" -v v="$rsa_verify" -v x="$x25519" -v t="$tcp_us" \
  'BEGIN { printf "%.0f", s + 2 * v + 2 * x + t }')

# --- full handshakes, tolvek against nginx ---------------------------------------
echo "full handshakes with a client certificate and one GET / (openssl s_time -new):"
echo "medians of $rounds rounds of ${secs}s per side; ratios are tolvek / nginx, the median of"
echo "each round's ratio (range in brackets)"
printf '%-6s %-7s %9s %9s %6s %11s   %9s %9s %6s %11s\n' keys proto "tolvek/s" "nginx/s" ratio \
  "(range)" "tolvek µs" "nginx µs" ratio "(range)"
resumed_lines=() floor_lines=()
for keys in ecdsa rsa; do
  d=$work/$keys
  opt=(); [ "$keys" = rsa ] && opt=(--rsa)
  "$root/scripts/make-certs.sh" "${opt[@]}" "$d" >/dev/null
  ours=$(free_port); start_tolvek "$d" "$ours"; ours_pid=$server_pid
  theirs=$(free_port); start_nginx "$d" "$theirs"; theirs_pid=$server_pid
  for proto in -tls1_3 -tls1_2; do
    compare measure_s_time "$d" "$ours" "$ours_pid" "$proto" -- "$d" "$theirs" "$theirs_pid" "$proto"
    printf '%-6s %-7s %9s %9s %6s %11s   %9s %9s %6s %11s\n' "$keys" "${proto#-}" "$a" "$b" "$r" \
      "($r_range)" "$a_cpu" "$b_cpu" "$c" "($c_range)"
    [ "$proto" = -tls1_3 ] && { tolvek_cpu13=$a_cpu; nginx_cpu13=$b_cpu; }
  done
  floor_lines+=("$(printf '%-6s crypto floor %s µs per full handshake; server CPU per TLS 1.3 handshake is %s of it for tolvek (%s µs), %s for nginx (%s µs)' \
    "$keys" "${floor[$keys]}" "$(ratio "$tolvek_cpu13" "${floor[$keys]}")" "$tolvek_cpu13" \
    "$(ratio "$nginx_cpu13" "${floor[$keys]}")" "$nginx_cpu13")")
  # tolvek's resumed handshakes against its full ones, one request each.
  for proto in tls1_3 tls1_2; do
    compare measure_client "$d" "$ours" "$ours_pid" reuse "$proto" -- "$d" "$ours" "$ours_pid" new "$proto"
    resumed_lines+=("$(printf '%-6s %-7s tolvek resumed %s/s, full %s/s, ratio %s (CPU µs %s / %s)' \
      "$keys" "$proto" "$a" "$b" "$r" "$a_cpu" "$b_cpu")")
  done
  [ -s "$d/tolvek.err" ] && { echo "tolvek wrote to standard error:" >&2; head "$d/tolvek.err" >&2; exit 1; }
done
echo
echo "resumed against full handshakes, one GET / each (bench/tls_client.c), medians of $rounds rounds:"
printf '%s\n' "${resumed_lines[@]}"
echo
echo "crypto floor (openssl speed, µs per operation): ECDSA P-256 sign $ec_sign, verify $ec_verify;"
echo "RSA-2048 sign $rsa_sign, verify $rsa_verify; X25519 $x25519; TCP connection (server CPU) $tcp_us;"
echo "a full handshake: one sign, two verifies, two X25519 and the TCP connection"
printf '%s\n' "${floor_lines[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

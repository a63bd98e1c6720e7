#!/usr/bin/env bash
# Server instructions per full mutual-TLS handshake (TLS 1.3, one GET / each),
# counted by callgrind: tolvek against nginx (one process, the same
# certificates and TLS settings as in bench/tls_handshakes.sh), ECDSA P-256
# and RSA-2048.  Unlike a rate, the count does not move with the machine's
# load, so it shows small changes on a busy machine.  Each server runs twice
# under callgrind, serving <few> and then <many> handshakes; the difference
# divided by the difference in handshakes leaves out start-up and shut-down.
# More tolvek binaries (another build, another allocator) may be named as
# label=path.  The last column is each server's count over nginx's.
# usage: bench/tls_instructions.sh [build dir] [handshakes, default 100] [label=binary ...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-100}
shift $(($# > 2 ? 2 : $#))
few=10
many=$((few + count))
"$root/scripts/install-deps.sh" nginx valgrind gcc >/dev/null
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
servers=("tolvek=$build/tolvek" "$@")
for s in "${servers[@]}"; do
  [ -x "${s#*=}" ] || { echo "no ${s#*=}; build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tolvek-bench-instr.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
gcc -O2 -Wall -o "$work/tls_client" "$root/bench/tls_client.c" -lssl -lcrypto

nginx_conf() {  # <cert dir> <port>
  nginx_tls_conf "$1" "$2" "master_process off;"
}

# Whether <pid> is alive (a process that has ended but not been waited for
# is not).
running() {  # <pid>
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]
}

# Total instructions of one server run under callgrind that serves <n>
# handshakes; the server is started in <cert dir>.
instructions() {  # <cert dir> <label=binary or nginx> <n>
  local d=$1 what=$2 n=$3 port out=$work/callgrind.out cmd try
  for try in 1 2 3; do
    port=$(free_port)
    rm -f "$out"
    if [ "$what" = nginx ]; then
      nginx_conf "$d" "$port"
      cmd=("$nginx_bin" -p "$d" -e "$d/nginx-error.log" -c "$d/nginx.conf")
    else
      cmd=("${what#*=}" -p "$port")
    fi
    (cd "$d" && exec valgrind -q --tool=callgrind --callgrind-out-file="$out" "${cmd[@]}" \
      >"$d/server.out" 2>"$d/server.err") &
    server_pid=$!
    # A port taken between the look and the bind ends that start only: try another.
    (wait_listening "$port" "$server_pid" 600) && break
    wait "$server_pid" || true
    server_pid=
    tail -n 3 "$d/server.err" "$d/nginx-error.log" 2>/dev/null >&2 || true
    [ "$try" -lt 3 ] || exit 1
  done
  "$work/tls_client" "$port" "$d" "$n" new tls1_3 >/dev/null
  # SIGINT ends tolvek's serving and SIGTERM nginx's, each in an orderly way.
  # Under valgrind nginx sometimes misses the first signal: it is sent again
  # while the server is still there (bounded).
  local sig=INT i
  [ "$what" = nginx ] && sig=TERM
  for i in $(seq 1 600); do
    if [ $((i % 20)) -eq 1 ]; then kill -"$sig" "$server_pid" 2>/dev/null || break; fi
    running "$server_pid" || break
    sleep 0.1
  done
  wait "$server_pid" || true
  server_pid=
  awk '/^summary:/ { print $2 }' "$out"
}

echo "server instructions per full TLS 1.3 handshake with a client certificate (callgrind,"
echo "runs of $few and $many handshakes, the difference per handshake)"
printf '%-6s %-14s %12s %9s\n' keys server instructions "vs nginx"
for keys in ecdsa rsa; do
  d=$work/$keys
  opt=(); [ "$keys" = rsa ] && opt=(--rsa)
  "$root/scripts/make-certs.sh" "${opt[@]}" "$d" >/dev/null
  declare -A per=()
  for s in nginx "${servers[@]}"; do
    a=$(instructions "$d" "$s" "$few")
    b=$(instructions "$d" "$s" "$many")
    per[$s]=$(awk -v a="$a" -v b="$b" -v n="$count" 'BEGIN { printf "%.0f", (b - a) / n }')
  done
  for s in "${servers[@]}" nginx; do
    printf '%-6s %-14s %12s %9s\n' "$keys" "${s%%=*}" "${per[$s]}" \
      "$(awk -v a="${per[$s]}" -v b="${per[nginx]}" 'BEGIN { printf "%.3f", a / b }')"
  done
done

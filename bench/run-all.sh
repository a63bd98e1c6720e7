#!/usr/bin/env bash
# Every benchmark in bench/, one table: scenario, our median, the peer's
# median, their ratio and the target.  Absolute rates vary between machines
# (and on a shared machine from minute to minute); the ratios, measured in the
# same run with the sides taking turns, are what we compare.
#
# Plain HTTP, one connection per request, GET /, a sequential client
# (http_rate.c): tolvek -n against nginx (one worker, keep-alive off, access
# log to a file as ours logs to its output file) and against a trivial C
# accept/read/write/close server (trivial_server.c, the kernel-bound ceiling)
# and that server making the writes our protocol asks for (a log line, then
# head and body apart: the floor for any server that follows it);
# and tolvek with its rotating log file (-l) against tolvek writing to a
# redirected standard output.  Then bench/witness_writes.sh and
# bench/tls_handshakes.sh, when present, whose figures join the table.
#
# usage: bench/run-all.sh <build dir> [rounds, default 15] [seconds per round, default 1]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-15}
secs=${3:-1}
[ -x "$build/tolvek" ] || { echo "no $build/tolvek; build it first" >&2; exit 1; }
"$root/scripts/install-deps.sh" nginx gcc >/dev/null
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/tolvek-bench-all.XXXXXX)
pids=()
stop_servers() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -Wall -o "$work/http_rate" "$root/bench/http_rate.c"
gcc -O2 -Wall -o "$work/trivial_server" "$root/bench/trivial_server.c"

# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

start_trivial() {  # <port> [log file]
  "$work/trivial_server" "$@" &
  pids+=($!)
  wait_listening "$1" $!
}

start_tolvek() {  # <dir> <port> [more options]
  local d=$1 port=$2
  shift 2
  mkdir -p "$d"
  # exec: the pid is tolvek's own, so it is the one stopped at the end.
  (cd "$d" && exec "$build/tolvek" -n -p "$port" -cfg "$d/none.cfg" "$@" >"$d/out" 2>"$d/err") &
  pids+=($!)
  wait_listening "$port" $!
}

start_nginx() {  # <dir> <port>
  local d=$1
  mkdir -p "$d"
  cat >"$d/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log;
events { worker_connections 256; }
http {
  access_log $d/access.log;
  client_body_temp_path $d/tmp-body;
  proxy_temp_path $d/tmp-proxy;
  fastcgi_temp_path $d/tmp-fastcgi;
  uwsgi_temp_path $d/tmp-uwsgi;
  scgi_temp_path $d/tmp-scgi;
  keepalive_timeout 0;
  server {
    listen [::]:$2 ipv6only=off;  # dual stack, as tolvek listens
    location / { return 200 '{"couchdb":"Welcome","version":"1.0.0"}\n'; }
  }
}
EOF
  "$nginx_bin" -p "$d" -e "$d/error.log" -c "$d/nginx.conf" &
  pids+=($!)
  wait_listening "$2" $!
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# CPU time in nanoseconds that a process and its children (nginx's worker)
# have spent so far: on a shared machine the server's own CPU per request is
# steadier than its rate.
cpu_ns() {  # <pid>
  local p total=0
  for p in "$1" $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    total=$((total + $(cut -d' ' -f1 "/proc/$p/schedstat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# --- plain HTTP, one connection per request -----------------------------------
sides=(trivial trivial_split tolvek nginx tolvek_log)
declare -A port pid rates cpus
port[trivial]=$(free_port); start_trivial "${port[trivial]}"; pid[trivial]=${pids[-1]}
port[trivial_split]=$(free_port)
start_trivial "${port[trivial_split]}" "$work/trivial_split.log"; pid[trivial_split]=${pids[-1]}
port[tolvek]=$(free_port); start_tolvek "$work/tolvek" "${port[tolvek]}"; pid[tolvek]=${pids[-1]}
port[nginx]=$(free_port); start_nginx "$work/nginx" "${port[nginx]}"; pid[nginx]=${pids[-1]}
port[tolvek_log]=$(free_port)
start_tolvek "$work/tolvek_log" "${port[tolvek_log]}" -l "$work/tolvek_log/tolvek.log"
pid[tolvek_log]=${pids[-1]}

for s in "${sides[@]}"; do "$work/http_rate" "${port[$s]}" 0.5 >/dev/null; done  # warm-up
echo "plain HTTP: $rounds rounds of ${secs}s per side, sides in turn" >&2
for r in $(seq 1 "$rounds"); do
  # Each round starts with a different side, so no side always follows another.
  for i in "${!sides[@]}"; do
    s=${sides[$(( (i + r) % ${#sides[@]} ))]}
    c0=$(cpu_ns "${pid[$s]}")
    read -r n _ rate <<<"$("$work/http_rate" "${port[$s]}" "$secs")"
    c1=$(cpu_ns "${pid[$s]}")
    rates[$s]="${rates[$s]:-} $rate"
    cpus[$s]="${cpus[$s]:-} $(awk -v c=$((c1 - c0)) -v n="$n" 'BEGIN { printf "%.1f", c / 1000 / n }')"
  done
done
for s in "${sides[@]}"; do
  # shellcheck disable=SC2086
  declare "med_$s=$(median ${rates[$s]})" "cpu_$s=$(median ${cpus[$s]})"
  echo "  $s:${rates[$s]}" >&2
done
[ -s "$work/tolvek/err" ] && { echo "tolvek wrote to standard error:" >&2; head "$work/tolvek/err" >&2; exit 1; }
log_lines=$(cat "$work/tolvek_log/tolvek.log"* | grep -c ' 200 -$' || true)
log_files=$(ls "$work/tolvek_log/" | grep -c '^tolvek\.log' || true)
stop_servers

# --- the other benchmarks ------------------------------------------------------
writes_out=$work/witness_writes.txt
tls_out=$work/tls_handshakes.txt
: >"$writes_out"
: >"$tls_out"
# BENCH_PLAIN_ONLY=1 skips them (a quick look at the plain HTTP figures).
if [ -z "${BENCH_PLAIN_ONLY:-}" ] && [ -x "$root/bench/witness_writes.sh" ]; then
  echo "bench/witness_writes.sh ..." >&2
  "$root/bench/witness_writes.sh" 20000 "$build" >"$writes_out" 2>&1 || echo "(failed: $?)" >>"$writes_out"
fi
if [ -z "${BENCH_PLAIN_ONLY:-}" ] && [ -x "$root/bench/tls_handshakes.sh" ]; then
  echo "bench/tls_handshakes.sh ..." >&2
  "$root/bench/tls_handshakes.sh" 5 2 "$build" >"$tls_out" 2>&1 || echo "(failed: $?)" >>"$tls_out"
fi

# Figures from their reports, by the label of the line ("" when absent).
after() {  # <file> <line pattern> <regex of the figure>; prints the first match's figure
  awk -v pat="$2" -v fig="$3" '$0 ~ pat && match($0, fig) {
      s = substr($0, RSTART, RLENGTH); gsub(/[^0-9.]/, "", s); print s; exit }' "$1"
}
w_ceiling=$(after "$writes_out" "trivial C server" "[0-9.]+/s")
w_tolvek=$(after "$writes_out" "^ *tolvek " "[0-9.]+/s")
w_mem=$(after "$writes_out" "resident memory per document" "beyond it -?[0-9]+")
w_mem_total=$(after "$writes_out" "resident memory per document" "[0-9]+ bytes")
w_audit=$(after "$writes_out" "audit of" "[0-9.]+ ms")
w_dump=$(after "$writes_out" "dump of" "[0-9.]+ ms")
w_docs=$(awk '/documents in/ { for (i = 1; i <= NF; i++) if ($(i+1) == "documents") { print $i; exit } }' "$writes_out")

# --- the table -------------------------------------------------------------------
row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load average before the run's end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
row scenario "tolvek (median)" "peer (median)" ratio target
row --- ---: ---: ---: ---
row "plain HTTP GET /, one connection per request, vs nginx" "$med_tolvek/s" "$med_nginx/s" \
  "$(ratio "$med_tolvek" "$med_nginx")" ">= 1.05"
row "plain HTTP GET /, vs trivial C server (ceiling)" "$med_tolvek/s" "$med_trivial/s" \
  "$(ratio "$med_tolvek" "$med_trivial")" ">= 0.90"
row "nginx vs trivial C server (for scale)" "($med_nginx/s)" "$med_trivial/s" \
  "$(ratio "$med_nginx" "$med_trivial")" "0.8-0.9 here"
row "plain HTTP GET /, vs trivial C server with tolvek's writes (floor)" "$med_tolvek/s" \
  "$med_trivial_split/s" "$(ratio "$med_tolvek" "$med_trivial_split")" ""
row "log file: tolvek -l vs stdout to a file" "$med_tolvek_log/s" "$med_tolvek/s" \
  "$(ratio "$med_tolvek_log" "$med_tolvek")" ">= 0.90"
row "server CPU per plain request, tolvek vs nginx" "$cpu_tolvek µs" "$cpu_nginx µs" \
  "$(ratio "$cpu_tolvek" "$cpu_nginx")" "lower is better"
row "server CPU per plain request, tolvek vs trivial C server" "$cpu_tolvek µs" "$cpu_trivial µs" \
  "$(ratio "$cpu_tolvek" "$cpu_trivial")" "lower is better"
row "server CPU per plain request, tolvek vs trivial with tolvek's writes" "$cpu_tolvek µs" \
  "$cpu_trivial_split µs" "$(ratio "$cpu_tolvek" "$cpu_trivial_split")" "lower is better"
row "server CPU per plain request, tolvek -l vs stdout to a file" "$cpu_tolvek_log µs" \
  "$cpu_tolvek µs" "$(ratio "$cpu_tolvek_log" "$cpu_tolvek")" "<= 1.10"
# TLS rows: "<keys> <proto> <tolvek/s> <nginx/s> <ratio> (<range>) <tolvek µs> <nginx µs>
# <ratio> (<range>)", ratios paired by round; then the resumed lines.
awk '$1 ~ /^(ecdsa|rsa)$/ && $2 ~ /^tls1_[23]$/ && $3 ~ /^[0-9.]+$/ && $4 ~ /^[0-9.]+$/ {
       keys = ($1 == "ecdsa") ? "ECDSA P-256" : "RSA-2048"; p = ($2 == "tls1_3") ? "1.3" : "1.2"
       printf "| TLS %s full handshakes with client cert, %s, vs nginx | %s/s | %s/s | %s %s | >= 1.05 |\n", p, keys, $3, $4, $5, $6
       printf "| server CPU per TLS %s full handshake, %s, tolvek vs nginx | %s µs | %s µs | %s %s | <= 0.90 |\n", p, keys, $7, $8, $9, $10 }
     $3 == "tolvek" && $4 == "resumed" {
       keys = ($1 == "ecdsa") ? "ECDSA P-256" : "RSA-2048"; p = ($2 == "tls1_3") ? "1.3" : "1.2"
       r = $5; f = $7; q = $9
       gsub(/[^0-9.]/, "", r); gsub(/[^0-9.]/, "", f); gsub(/[^0-9.]/, "", q)
       printf "| TLS %s resumed vs full handshakes (tolvek), %s | %s/s | %s/s | %s | >= 3 |\n", p, keys, r, f, q }' "$tls_out"
[ -s "$writes_out" ] && {
  row "witness writes, one connection each, vs trivial C server" "${w_tolvek:-n/a}/s" \
    "${w_ceiling:-n/a}/s" "$(ratio "$w_tolvek" "$w_ceiling")" ">= 0.85"
  row "resident memory per small document, beyond its text" "${w_mem:-n/a} bytes" \
    "(${w_mem_total:-n/a} with text)" "" "< 300"
  row "audit of a 2,000-document cluster" "${w_audit:-n/a} ms" "" "" "< 20 ms"
  row "dump of ${w_docs:-the} documents" "${w_dump:-n/a} ms" "" "" "< 20 ms"
}
echo
echo "Plain HTTP per round, requests/s and server CPU µs per request:"
for s in "${sides[@]}"; do echo "  $s:${rates[$s]}"; echo "  $s CPU:${cpus[$s]}"; done
echo "tolvek -l kept $log_lines request log lines in $log_files files at the end (it rolls over at 1 MiB, keeping 5 old files)."
if [ -s "$writes_out" ]; then echo; echo "bench/witness_writes.sh:"; sed 's/^/    /' "$writes_out"; fi
if [ -s "$tls_out" ]; then echo; echo "bench/tls_handshakes.sh:"; sed 's/^/    /' "$tls_out"; fi

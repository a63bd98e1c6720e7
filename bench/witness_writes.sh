#!/usr/bin/env bash
# Witness writes over plain HTTP on loopback, one connection each: tolvek
# against a trivial C accept/read/write/close server (the ceiling for this
# traffic) in one run; then tolvek's resident memory per stored document, the
# audit of one 2,000-document cluster and the dump of the whole store.
# usage: bench/witness_writes.sh [documents, default 20000] [build dir]
set -euo pipefail

docs=${1:-20000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
[ -x "$build/tolvek" ] || { echo "no $build/tolvek; build it first" >&2; exit 1; }
clusters=$(( docs / 2000 > 0 ? docs / 2000 : 1 ))  # 2,000 documents per cluster

work=$(mktemp -d /tmp/tolvek-bench-writes.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

g++ -O2 -std=c++20 "$root/bench/witness_writes_client.cpp" -o "$work/client"
gcc -O2 "$root/bench/witness_writes_ceiling.c" -o "$work/ceiling"

# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Both servers up at once; the writes alternate between them in rounds, so a
# change in the machine's load falls on both alike.
port_c=$(free_port)
"$work/ceiling" "$port_c" &
pids+=($!)
wait_listening "$port_c" $!

# tolvek, its request log going to a file as in service.
port=$(free_port)
(cd "$work" && exec "$build/tolvek" -n -p "$port" >"$work/tolvek.out" 2>"$work/tolvek.err") &
tolvek=$!
pids+=($tolvek)
wait_listening "$port" $tolvek
"$work/client" put "$port" 1 1 1000000000 >/dev/null  # first request: buffers and caches in place
rss0=$(rss_kib $tolvek)

rounds=5
per_round=$(( docs / rounds ))
docs=$(( per_round * rounds ))
ceiling_secs=0 tolvek_secs=0 body_bytes=0
for r in $(seq 0 $((rounds - 1))); do
  read -r _ secs _ < <("$work/client" put "$port_c" "$per_round" "$clusters" $((r * per_round)))
  ceiling_secs=$(awk -v a="$ceiling_secs" -v b="$secs" 'BEGIN { print a + b }')
  read -r _ secs bytes < <("$work/client" put "$port" "$per_round" "$clusters" $((r * per_round)))
  tolvek_secs=$(awk -v a="$tolvek_secs" -v b="$secs" 'BEGIN { print a + b }')
  body_bytes=$((body_bytes + bytes))
done
rss1=$(rss_kib $tolvek)
ceiling_rate=$(div "$docs" "$ceiling_secs")
tolvek_rate=$(div "$docs" "$tolvek_secs")

audit="/witness/_design/witness/_view/audit?key=%5B%22c1%22%5D&include_docs=true"
read -r audit_ms audit_min audit_bytes audit_close < <("$work/client" get "$port" "$audit" 21 '{"total_rows":2000,')
read -r dump_ms dump_min dump_bytes dump_close < <("$work/client" get "$port" /qdbdump 5 '"c1:m01999": {')
[ -s "$work/tolvek.err" ] && { echo "tolvek wrote to standard error:" >&2; head -20 "$work/tolvek.err" >&2; exit 1; }

per_doc=$(awk -v a="$rss0" -v b="$rss1" -v n="$docs" 'BEGIN { printf "%.0f", (b - a) * 1024 / n }')
text=$(awk -v t="$body_bytes" -v n="$docs" 'BEGIN { printf "%.0f", t / n }')
echo "witness writes, one connection each, $docs documents in $clusters clusters"
printf '  %-34s %10s/s\n' "trivial C server (ceiling)" "$ceiling_rate"
printf '  %-34s %10s/s   ratio %s (target >= 0.85)\n' "tolvek" "$tolvek_rate" \
  "$(div "$tolvek_rate" "$ceiling_rate")"
printf '  %-34s %10s bytes, document text %s bytes, beyond it %s (target < 300)\n' \
  "resident memory per document" "$per_doc" "$text" "$((per_doc - text))"
echo "  reply times, connect to last byte (target < 20 ms); to close, after the request log:"
printf '  %-34s %10s ms median (min %s, %s bytes), %s ms to close\n' \
  "audit of a 2,000-document cluster" "$audit_ms" "$audit_min" "$audit_bytes" "$audit_close"
printf '  %-34s %10s ms median (min %s, %s bytes), %s ms to close\n' \
  "dump of $docs documents" "$dump_ms" "$dump_min" "$dump_bytes" "$dump_close"

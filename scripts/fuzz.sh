#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) and runs each
# for the given number of seconds from its seed corpus in fuzz/corpus/<name>.
# Findings are left as crash-* files in build-fuzz/ and fail the run.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
"$top/scripts/install-deps.sh" clang libclang-rt-14-dev
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVEK_FUZZ=ON -DTOLVEK_TESTS=OFF >/dev/null
targets=()
for src in "$top"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
status=0
for src in "$top"/fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  seeds="$top/fuzz/corpus/${name#fuzz_}"
  work="$build/corpus-$name"
  mkdir -p "$work"
  echo "== $name: ${seconds}s"
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  if ! (cd "$build" && "./$name" -max_total_time="$seconds" -print_final_stats=1 \
          "${corpora[@]}" >"$build/$name.log" 2>&1); then
    status=1
    tail -n 40 "$build/$name.log"
  fi
  grep -E 'stat::number_of_executed_units|SUMMARY' "$build/$name.log" || true
done
exit $status

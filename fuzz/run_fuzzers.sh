#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a given time, printing executions and findings.
#   fuzz/run_fuzzers.sh [SECONDS_PER_TARGET] [TARGET ...]     (default 60 s, all targets)
#   FUZZ_RUNS=10000000 fuzz/run_fuzzers.sh 0 hex             (a number of executions instead)
# New crash inputs are left in build-fuzz/findings/<target>/; copy one into
# fuzz/regressions/<target>/ to keep it as a regression that ctest replays.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true
MOVREL_WITH_CLANG=1 scripts/deps.sh

BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DMOVREL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do n=$(basename "$f" .cpp); targets+=("${n#fuzz_}"); done
fi
cmake --build "$BUILD" --target $(printf 'fuzz_%s ' "${targets[@]}")

printf '%-14s %14s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
  work=$BUILD/corpus/$t; findings=$BUILD/findings/$t
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  log=$BUILD/fuzz_$t.log
  if [ -n "${FUZZ_RUNS:-}" ]; then limit="-runs=$FUZZ_RUNS"; else limit="-max_total_time=$SECONDS_PER_TARGET"; fi
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$BUILD/fuzz/fuzz_$t" "$work" $limit -max_len=1024 -artifact_prefix="$findings/" \
    -print_final_stats=1 >"$log" 2>&1 || true
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  found=$(find "$findings" -type f | wc -l)
  printf '%-14s %14s %10s %9s\n' "$t" "$runs" "$rate" "$found"
done

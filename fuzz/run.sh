#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, their own tree build-fuzz) and fuzzes
# each for the given seconds (default 60), `jobs` targets at a time
# (default 2). New inputs go to build-fuzz/found/<target>, crashes to
# build-fuzz/crashes/; copy a crash into fuzz/corpus/<target>/ once fixed,
# so that every replay keeps trying it.
#   fuzz/run.sh [seconds] [jobs] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-2}
shift $(( $# > 2 ? 2 : $# ))
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j "$jobs"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p build-fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
run_one() {
  local name=$1
  mkdir -p "build-fuzz/found/$name"
  "build-fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="build-fuzz/crashes/$name-" "build-fuzz/found/$name" "fuzz/corpus/$name" \
    >"build-fuzz/found/$name.log" 2>&1 || { echo "FAILED: $name (build-fuzz/found/$name.log)"; return 1; }
  echo "ok: $name $(grep -o 'cov: [0-9]*' "build-fuzz/found/$name.log" | tail -1)"
}
pids=()
for name in "${targets[@]}"; do
  run_one "$name" & pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status

#!/usr/bin/env bash
# Installs what is missing, checks the layering of src/, builds everything
# and runs every test: once in the release build, once in a debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the libFuzzer
# targets (clang-14, build-fuzz) and replays every seed corpus once.
# VELUMORA_FUZZ_SECONDS=n also fuzzes each target for n seconds, two at a
# time (n=28 keeps the 18 targets within 5 minutes on two cores).
#
# Every part runs even when an earlier one failed (a part's tests are
# skipped only when its own build failed); the summary at the end lists
# each part that failed, with its failed tests, and the exit status is then
# non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || { echo "test.sh: installing the dependencies failed" >&2; exit 1; }
jobs=$(nproc)

failed=()   # parts that failed, in order
skipped=()  # parts not run because their build failed

# part NAME COMMAND...: runs one part, notes its failure and goes on.
part() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    return 0
  fi
  echo "=== $name: FAILED" >&2
  failed+=("$name")
  return 1
}

# Line tables (-g1) are all a failing test's backtrace needs; full debug
# information took about 40% of each test's compile time.
build_release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    >/dev/null && cmake --build build
}
# The benchmarks are built in the release tree only: nothing of theirs runs
# under the sanitizers, and a two-core machine needs the time.
build_sanitized() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVELUMORA_SANITIZE=ON \
    -DVELUMORA_BENCH=OFF >/dev/null &&
    cmake --build build-asan
}
build_fuzz() {
  cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null && cmake --build build-fuzz
}
# The tests of one build tree; ctest leaves the names of those that failed
# in LastTestsFailed.log, which the summary shows.
for tree in build build-asan build-fuzz; do rm -f "$tree/Testing/Temporary/LastTestsFailed.log"; done
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}
run_sanitized_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests "$1"
}
# tests_after BUILD_PART TESTS_PART COMMAND...: the tests, unless their build
# failed.
tests_after() {
  local build=$1 tests=$2
  shift 2
  if [[ " ${failed[*]} " == *" $build "* ]]; then
    skipped+=("$tests")
  else
    part "$tests" "$@"
  fi
}

part layering python3 scripts/check_layers.py

part release-build build_release
tests_after release-build release-tests run_tests build

part sanitizer-build build_sanitized
tests_after sanitizer-build sanitizer-tests run_sanitized_tests build-asan

part fuzz-build build_fuzz
tests_after fuzz-build fuzz-replays run_tests build-fuzz
if [ -n "${VELUMORA_FUZZ_SECONDS:-}" ]; then
  part fuzzing fuzz/run.sh "$VELUMORA_FUZZ_SECONDS" 2
fi

echo
if [ ${#failed[@]} -eq 0 ]; then
  echo "=== test.sh: every part passed"
  exit 0
fi
echo "=== test.sh: FAILED: ${failed[*]}"
[ ${#skipped[@]} -eq 0 ] || echo "    not run (their build failed): ${skipped[*]}"
for tree in build build-asan build-fuzz; do
  log=$tree/Testing/Temporary/LastTestsFailed.log
  if [ -s "$log" ]; then
    echo "    failed tests in $tree:"
    sed 's/^[0-9]*:/      /' "$log"
  fi
done
exit 1

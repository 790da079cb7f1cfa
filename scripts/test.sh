#!/usr/bin/env bash
# Installs what is missing, checks the layering of src/, builds everything
# and runs every test: once in the release build, once in a debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the libFuzzer
# targets (clang-14, build-fuzz) and replays every seed corpus once.
# VELUMORA_FUZZ_SECONDS=n also fuzzes each target for n seconds, two at a
# time (n=28 keeps the 18 targets within 5 minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
python3 scripts/check_layers.py
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELUMORA_SANITIZE=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
if [ -n "${VELUMORA_FUZZ_SECONDS:-}" ]; then
  fuzz/run.sh "$VELUMORA_FUZZ_SECONDS" 2
fi

#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# With no display (or VELUMORA_HEADLESS=1) it runs headless and prints the
# main window's address on standard output.
#
# The program is built in build-run, a tree of its own without tests or
# benchmarks: scripts/test.sh builds its trees with other flags, and
# neither script rebuilds the other's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUMORA_TESTS=OFF -DVELUMORA_BENCH=OFF \
  >/dev/null
cmake --build build-run --target velumora
exec ./build-run/velumora

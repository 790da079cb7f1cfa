#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# With no display (or VELUMORA_HEADLESS=1) it runs headless and prints the
# main window's address on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velumora
exec ./build/velumora

#!/usr/bin/env bash
# Runs the preview benchmark with its peers in place: vipsthumbnail comes
# from libvips-tools, which only this benchmark needs, so it is installed
# here rather than by scripts/install-deps.sh. djpeg and the profiles come
# from the main install script.
set -euo pipefail
build_dir="${1:-build}"
if ! command -v vipsthumbnail >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends libvips-tools >/dev/null
fi
ninja -C "$build_dir" -j4 preview_bench
exec "$build_dir/bench/preview_bench"

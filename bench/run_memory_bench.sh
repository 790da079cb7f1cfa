#!/bin/sh
# Runs build/bench/memory_bench against the built program inside a private
# network namespace (its ports are then its own).
#
#   bench/run_memory_bench.sh [build folder] [seconds per load] [idle seconds]
#
# As root the benchmark puts the program in a cgroup v1 memory group of
# 1 GiB (/sys/fs/cgroup/memory/velumora-bench), made and removed by itself;
# MEMORY_BENCH_CGROUP=0 measures without one, MEMORY_BENCH_LOADS=a,b runs
# only the named loads. Needs root for `unshare -n`.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
seconds=${2:-20}
idle=${3:-15}

exec unshare -n sh -c "
  ip link set lo up
  ulimit -n 65536 2>/dev/null || ulimit -n 4096
  '$build/bench/memory_bench' '$build/velumora' $seconds $idle
"

#!/bin/sh
# Runs build/bench/server_bench against the built program and an nginx of
# its own serving the same file, both inside a private network namespace
# (so every port is free and nothing outside can connect) and a private
# mount namespace, where a hosts file of its own points the remote
# service's origin at 127.0.0.1: the benchmark's silent listener there
# stands for a remote service that never answers.
#
#   bench/run_server_bench.sh [build folder] [asset path] [seconds per run]
#
# The environment reaches the benchmark: SERVER_BENCH_PHOTOS_ONLY=1 runs only
# the photo routes under load, SERVER_BENCH_ATTACKS_ONLY=1 only the window's
# requests under hostile peers.
#
# Needs root for `unshare -n -m`; installs nginx-light first when missing
# (bench/setup_nginx.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
asset=${2:-/favicon.svg}
seconds=${3:-3}
port=18080

"$here/setup_nginx.sh"

prefix=$(mktemp -d /tmp/velumora-nginx-XXXXXX)
chmod 755 "$prefix"
mkdir -p "$prefix/www$(dirname "$asset")" "$prefix/logs"
cp "$root/web/dist$asset" "$prefix/www$asset"
chmod -R a+rX "$prefix/www"
"$here/write_nginx_conf.sh" "$prefix" $port 'image/svg+xml svg; text/javascript js; text/css css;'

# The remote service's origin as the build knows it: https://host[:port].
origin=$(sed -n 's/^VELUMORA_API_ORIGIN:[A-Z]*=//p' "$build/CMakeCache.txt")
api_host=$(printf '%s' "$origin" | sed -e 's|^https://||' -e 's|[:/].*$||')
api_port=$(printf '%s' "$origin" | sed -n 's|^https://[^:/]*:\([0-9]*\).*$|\1|p')
api_port=${api_port:-443}
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$api_host" > "$prefix/hosts"

unshare -n -m sh -c "
  ip link set lo up
  mount --bind '$prefix/hosts' /etc/hosts
  ulimit -n 65536 2>/dev/null || ulimit -n 4096
  nginx -p '$prefix' -c '$prefix/nginx.conf' &
  nginx_pid=\$!
  sleep 0.5
  SERVER_BENCH_API_PORT=$api_port '$build/bench/server_bench' '$build/velumora' '$asset' $port $seconds
  status=\$?
  kill \$nginx_pid
  wait \$nginx_pid 2>/dev/null
  exit \$status
"
rm -rf "$prefix"

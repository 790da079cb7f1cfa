#!/bin/sh
# Runs build/bench/original_file_bench: GET "/__desktop/photos/file" of a
# 30 MB original beside an nginx of its own serving the same file (the
# server benchmark's pinned configuration), and the read-ahead's effect on a
# walk of 200 originals. Both run inside a private network namespace.
#
#   bench/run_original_file_bench.sh [build folder] [work folder]
#
# Needs root for `unshare -n`; installs nginx-light first when missing
# (bench/setup_nginx.sh). The work folder keeps the walk's 800 MiB of
# originals between runs (default: a temporary folder, removed at the end).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
work=${2:-}
port=18081

"$here/setup_nginx.sh"

prefix=$(mktemp -d /tmp/velumora-nginx-XXXXXX)
chmod 755 "$prefix"
mkdir -p "$prefix/www" "$prefix/logs"
head -c 30000000 /dev/urandom > "$prefix/www/original.jpg"
chmod -R a+rX "$prefix/www"
remove_work=0
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/velumora-walk-XXXXXX)
  remove_work=1
fi
"$here/write_nginx_conf.sh" "$prefix" $port 'image/jpeg jpg;'

status=0
unshare -n sh -c "
  ip link set lo up
  nginx -p '$prefix' -c '$prefix/nginx.conf' &
  nginx_pid=\$!
  sleep 0.5
  '$build/bench/original_file_bench' '$prefix/www/original.jpg' $port /original.jpg '$work/walk'
  status=\$?
  kill \$nginx_pid
  wait \$nginx_pid 2>/dev/null
  exit \$status
" || status=$?
rm -rf "$prefix"
if [ "$remove_work" = 1 ]; then rm -rf "$work"; fi
exit $status

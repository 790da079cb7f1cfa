#!/usr/bin/env bash
# Writes the benchmarks' pinned nginx configuration to PREFIX/nginx.conf:
# one worker, no access log, sendfile, long keep-alive, in the foreground,
# serving PREFIX/www on 127.0.0.1:PORT with the MIME TYPES given.
#   bench/write_nginx_conf.sh PREFIX PORT 'image/jpeg jpg;'
set -euo pipefail
prefix=$1
port=$2
types=$3
cat > "$prefix/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $prefix/logs/error.log;
pid $prefix/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  types { $types }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $prefix/www;
  }
}
CONF

#!/bin/sh
# Installs nginx-light from Debian's archive for the server benchmark, the
# peer it is compared with. Kept out of scripts/install-deps.sh because the
# package starts a service on port 80: while it installs, a policy-rc.d that
# answers 101 ("action forbidden") keeps every service from starting. The
# benchmark then runs its own instance (run_server_bench.sh).
set -eu

if command -v nginx >/dev/null 2>&1; then
  exit 0
fi

policy=/usr/sbin/policy-rc.d
placed=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  placed=1
fi
cleanup() {
  if [ "$placed" = 1 ]; then rm -f "$policy"; fi
}
trap cleanup EXIT

apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light

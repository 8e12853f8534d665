#!/usr/bin/env bash
# Installs what the build needs, builds kvdiskbench and runs it: scripts/bench.sh [DIR] [OPTIONS].
# KV_JOBS bounds the build's jobs (default: the number of cores). Everything but kvdiskbench's
# own output goes to standard error, so --json output can be piped.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/kvdiskbench

# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
kv_require_packages cmake make g++ liburing-dev nlohmann-json3-dev libcli11-dev libsqlite3-dev \
  libboost-dev pkg-config >&2

jobs=${KV_JOBS:-$(nproc)}
log="$build.log"
mkdir -p "$(dirname "$build")"
# The first build takes a while and shows nothing of its own: say what is happening.
echo "bench.sh: building kvdiskbench in $build (log in $log) ..." >&2
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF &&
  cmake --build "$build" -j "$jobs" --target kvdiskbench; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench.sh: the build failed (log above, also in $log)" >&2
  exit 1
fi
exec "$build/kvdiskbench" "$@"

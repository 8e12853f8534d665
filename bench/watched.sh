#!/usr/bin/env bash
# The same run from the command line with --quiet and from `kvdiskbench serve` followed by a
# client of its event stream, interleaved: IOPS and CPU time per request, and the server's own CPU.
# Usage: bench/watched.sh DIR SIZE_MIB SECONDS TEST_MASK [ROUNDS]   e.g. /mnt/kvzram 256 5 0x90
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 DIR SIZE_MIB SECONDS TEST_MASK [ROUNDS]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target kvdiskbench -j "${KV_JOBS:-8}" >/dev/null
exec python3 "$root/bench/watched.py" "$build/kvdiskbench" "$@"

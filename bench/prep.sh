#!/usr/bin/env bash
# The preparation against the bare loop writing the same bytes, at each size, with the peak
# resident set of each (bench/prep.py).
# Usage: bench/prep.sh DIR SIZE_MIB[,SIZE_MIB...] ROUNDS [KVDISKBENCH TEST]
set -euo pipefail

if [ $# -ne 3 ] && [ $# -ne 5 ]; then
  echo "usage: $0 DIR SIZE_MIB[,SIZE_MIB...] ROUNDS [KVDISKBENCH TEST]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/bench

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target kvdb_bench kvdb_bare -j "${KV_JOBS:-8}" >/dev/null
exec python3 "$root/bench/prep.py" "$build/bench/kvdb_bench" "$build/bench/kvdb_bare" "$@"

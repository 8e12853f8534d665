#!/usr/bin/env bash
# Side-by-side benchmark: the eight catalogue workloads through the engine and through fio,
# alternating, on one prepared file, with a bare io_uring loop beside them as the floor.
# Usage: bench/compare.sh [--tuned] DIR SIZE_MIB SECONDS [ROUNDS]
# --tuned adds fio with fixed buffers and a registered file beside its defaults.
set -euo pipefail

if [ $# -lt 3 ] || { [ "$1" = --tuned ] && [ $# -lt 4 ]; }; then
  echo "usage: $0 [--tuned] DIR SIZE_MIB SECONDS [ROUNDS]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/bench
command -v fio >/dev/null || { echo "fio is needed: apt-get install fio" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target kvdb_bench kvdb_bare -j "${KV_JOBS:-8}" >/dev/null
exec python3 "$root/bench/compare.py" "$build/bench/kvdb_bench" "$build/bench/kvdb_bare" "$@"

#!/usr/bin/env bash
# One to four timed runs at once, each on its own directory of one volume, against fio with
# --numjobs on the same files. Usage: bench/concurrent.sh DIR SIZE_MIB SECONDS [ROUNDS]
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 DIR SIZE_MIB SECONDS [ROUNDS]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/bench
command -v fio >/dev/null || { echo "fio is needed: apt-get install fio" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target kvdb_bench -j "${KV_JOBS:-8}" >/dev/null
exec python3 "$root/bench/concurrent.py" "$build/bench/kvdb_bench" "$@"

#!/usr/bin/env bash
# One, two and four timed runs at once, each on its own directory of one volume, against fio with
# --numjobs on the same files and as many bare loops, and each run's CPU time per request against
# one run alone.
# Usage: bench/concurrent.sh [--no-fio] [--cpus LIST] DIR SIZE_MIB SECONDS [ROUNDS]
set -euo pipefail

opts=()
while [ $# -gt 0 ]; do
  case $1 in
  --no-fio) opts+=("$1"); shift ;;
  --cpus) [ $# -ge 2 ] || break; opts+=("$1" "$2"); shift 2 ;;
  *) break ;;
  esac
done
if [ $# -lt 3 ]; then
  echo "usage: $0 [--no-fio] [--cpus LIST] DIR SIZE_MIB SECONDS [ROUNDS]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/bench
case " ${opts[*]-} " in
*" --no-fio "*) ;;
*) command -v fio >/dev/null || { echo "fio is needed (or --no-fio): apt-get install fio" >&2; exit 1; } ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target kvdb_bench kvdb_bare -j "${KV_JOBS:-8}" >/dev/null
exec python3 "$root/bench/concurrent.py" "${opts[@]}" "$build/bench/kvdb_bench" "$build/bench/kvdb_bare" "$@"

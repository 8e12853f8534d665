#!/usr/bin/env bash
# Side-by-side benchmark: the eight catalogue workloads through the engine, through fio and
# through a bare io_uring loop (the floor), interleaved, on one prepared file.
# Usage: bench/compare.sh [--tuned] [--no-fio] [--cpu N] [--base RUNNER] [--aio] DIR SIZE_MIB SECONDS
#                         [ROUNDS]
# --tuned adds fio with fixed buffers and a registered file beside its defaults; --no-fio leaves
# fio out; --cpu N pins every program to CPU N; --base RUNNER sets a kvdb_bench built from another
# tree beside ours; --aio measures the kernel AIO engine, with io_uring refused to every program by
# a seccomp filter of its own, against a bare AIO loop and fio's libaio. ROUNDS defaults to 7, the
# fewest for a verdict.
set -euo pipefail

opts=()
aio=0
while [ $# -gt 0 ]; do
  case $1 in
  --tuned | --no-fio) opts+=("$1"); shift ;;
  --aio) aio=1; shift ;;
  --cpu | --base) [ $# -ge 2 ] || break; opts+=("$1" "$2"); shift 2 ;;
  *) break ;;
  esac
done
if [ $# -lt 3 ]; then
  echo "usage: $0 [--tuned] [--no-fio] [--cpu N] [--base RUNNER] [--aio] DIR SIZE_MIB SECONDS [ROUNDS]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}/bench
case " ${opts[*]-} " in
*" --no-fio "*) ;;
*) command -v fio >/dev/null || { echo "fio is needed (or --no-fio): apt-get install fio" >&2; exit 1; } ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target kvdb_bench kvdb_bare kvdb_bare_aio kvdb_noring -j "${KV_JOBS:-8}" >/dev/null
bare=$build/bench/kvdb_bare
if [ $aio = 1 ]; then
  opts+=(--aio "$build/bench/kvdb_noring")
  bare=$build/bench/kvdb_bare_aio
fi
exec python3 "$root/bench/compare.py" "${opts[@]}" "$build/bench/kvdb_bench" "$bare" "$@"

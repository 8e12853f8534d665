#!/usr/bin/env bash
# The Python host example drives the library through ctypes and runs a short test.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
# Under a sanitizer build the library needs its runtime loaded first; Python's own leaks are not
# ours. The preload goes to the interpreter itself, not to a wrapper script that may stand before it.
preload=$(kv_sanitizer_preload "$1")
python=$(python3 -c 'import sys; print(sys.executable)')
LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$python" "$2/examples/bench_once.py" "$1/libkelvoran-diskbench.so.1" "$KV_SCRATCH" \
  >"$KV_SCRATCH/out" 2>&1 || kv_fail "the Python example failed: $(cat "$KV_SCRATCH/out")"
grep -q '^library 1\.0\.0$' "$KV_SCRATCH/out" || kv_fail "no version line: $(cat "$KV_SCRATCH/out")"
grep -Eq '^SEQ1M Q1T1: read [0-9.]+ MB/s, [0-9]+ IOPS, [0-9.]+ us$' "$KV_SCRATCH/out" ||
  kv_fail "no figures: $(cat "$KV_SCRATCH/out")"
tail -1 "$KV_SCRATCH/out"
# The constants that the example copies are the public header's.
while IFS=' =' read -r name value; do
  printf '#include <kelvoran/diskbench.h>\n_Static_assert(%s == %s, "%s");\n' "$name" "$value" "$name" |
    cc -std=c11 -fsyntax-only -I"$2/include" -x c - 2>/dev/null || kv_fail "bench_once.py's $name = $value is not the header's"
done < <(grep -E '^DISKBENCH_[A-Z0-9_]+ = ' "$2/examples/bench_once.py")

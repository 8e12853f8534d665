#!/usr/bin/env bash
# The C host example builds against the public header and the library, and runs a short test.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror $(kv_sanitizer_flags "$1") -I"$2/include" \
  "$2/examples/bench_once.c" -o "$KV_SCRATCH/bench_once" -L"$1" -lkelvoran-diskbench -Wl,-rpath,"$1" ||
  kv_fail "the C example does not build"
"$KV_SCRATCH/bench_once" "$KV_SCRATCH" >"$KV_SCRATCH/out" 2>&1 || kv_fail "the C example failed: $(cat "$KV_SCRATCH/out")"
grep -q '^progress: {"state":' "$KV_SCRATCH/out" || kv_fail "no progress report: $(cat "$KV_SCRATCH/out")"
grep -q '^result: {"state":3,.*"test":"SEQ1M Q1T1","read_done":1,' "$KV_SCRATCH/out" ||
  kv_fail "no finished result report: $(cat "$KV_SCRATCH/out")"
tail -1 "$KV_SCRATCH/out"

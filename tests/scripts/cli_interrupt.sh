#!/usr/bin/env bash
# Ctrl-C (SIGINT) during the preparation and during a test cancels the session through the
# library: exit code 130, what was measured is printed, and no test file is left behind.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"

# when to interrupt (the plain progress line to wait for) | size in MiB | tests | seconds per test
cases=(
  "Preparing test file|8192|all|30"
  "2/2 SEQ1M Q1T1 Write|64|seq1m-q1t1|3"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r wait_for size tests seconds <<<"$entry"
  dir="$KV_SCRATCH/$size"
  mkdir -p "$dir"
  "$bin" -s "$size" -t "$tests" -d "$seconds" "$dir" >"$dir/out" 2>"$dir/err" &
  pid=$!
  for _ in $(seq 600); do
    grep -qF "$wait_for" "$dir/err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -qF "$wait_for" "$dir/err" || { kill "$pid"; kv_fail "'$wait_for' never shown: $(cat "$dir/err")"; }
  [ -e "$dir/kvdiskbench.tmp" ] || kv_fail "no test file while the benchmark runs"
  kill -INT "$pid"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 130 ] || kv_fail "interrupted at '$wait_for': exit code $rc, not 130: $(cat "$dir/err")"
  [ -e "$dir/kvdiskbench.tmp" ] && kv_fail "interrupted at '$wait_for': the test file was left behind"
  grep -q '^RND4K Q1T1 ' "$dir/out" || kv_fail "interrupted at '$wait_for': no table: $(cat "$dir/out")"
  grep -qF "Interrupted" "$dir/err" || kv_fail "interrupted at '$wait_for': nothing said on stderr"
  echo "interrupted at '$wait_for': exit code 130, table printed, test file removed"
done

# Interrupted during the write test of the pair: the read test's figures stay, the write's are gone.
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} +[0-9]+ +[0-9.]+ +- +- +-$' "$KV_SCRATCH/64/out" ||
  kv_fail "the finished read test is not shown: $(cat "$KV_SCRATCH/64/out")"

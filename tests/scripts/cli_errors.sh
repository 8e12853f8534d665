#!/usr/bin/env bash
# A benchmark that ends in the error state prints the library's error text, and beside it the
# free space left, and exits with 1; a kernel that refuses both request engines is refused before
# anything starts. A seccomp filter gives the kernel's refusals on demand.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
refuse="$s/refuse_syscalls"
cc -O -Wall -o "$refuse" "$2/tests/support/refuse_syscalls.c" || kv_fail "cannot build the seccomp helper"
error_text="I/O error during SEQ1M Q1T1 Read"
run=(-s 64 -d 1 -t seq1m-q1t1:read "$s")

rc=0
"$refuse" submit "$bin" -q "${run[@]}" >"$s/out" 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "exit code $rc for a failing device, not 1: $(cat "$s/err")"
grep -qF "kvdiskbench: $error_text" "$s/err" || kv_fail "stderr lacks the error text: $(cat "$s/err")"
grep -Eq "^kvdiskbench: [0-9]+\.[0-9] MiB free in '$s' now\$" "$s/err" ||
  kv_fail "stderr lacks the free space beside the error: $(cat "$s/err")"
[ -s "$s/out" ] && kv_fail "a table for a failed run: $(cat "$s/out")"
[ -e "$s/kvdiskbench.tmp" ] && kv_fail "the test file was left after a failure"

# --json hands on the error report itself, and still tells a person on stderr.
rc=0
"$refuse" submit "$bin" -q --json "${run[@]}" >"$s/out" 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "exit code $rc for a failing device with --json, not 1"
grep -qF "$error_text" "$s/err" || kv_fail "stderr lacks the error text with --json"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert r == {"state": 5, "error": sys.argv[2]}, r' \
  "$s/out" "$error_text" || kv_fail "error report: $(cat "$s/out")"
echo "a failing device gives exit code 1 and: $error_text"

rc=0
"$refuse" engines "$bin" -q "${run[@]}" >"$s/out" 2>"$s/err" || rc=$?
[ "$rc" -eq 2 ] || kv_fail "exit code $rc with both request engines refused, not 2: $(cat "$s/err")"
grep -qF "kvdiskbench: the kernel refuses both ways of queueing requests (io_uring and kernel AIO): Function not implemented" "$s/err" ||
  kv_fail "both request engines refused: $(cat "$s/err")"
compgen -G "$s/kvdiskbench*" >/dev/null && kv_fail "a file was created although both engines were refused"
echo "both request engines refused: $(cat "$s/err")"

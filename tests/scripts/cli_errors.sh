#!/usr/bin/env bash
# A benchmark that ends in the error state prints the library's error text and exits with 1.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
missing="$KV_SCRATCH/no/such/dir"
error_text="failed to create test file (disk full or access denied)"

rc=0
"$bin" -q -s 64 -d 1 "$missing" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "exit code $rc for a missing directory, not 1"
grep -qF "$error_text" "$KV_SCRATCH/err" || kv_fail "stderr lacks the error text: $(cat "$KV_SCRATCH/err")"
[ -s "$KV_SCRATCH/out" ] && kv_fail "a table for a failed run: $(cat "$KV_SCRATCH/out")"

# --json hands on the error report itself, and still tells a person on stderr.
rc=0
"$bin" -q --json -s 64 -d 1 "$missing" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "exit code $rc for a missing directory with --json, not 1"
grep -qF "$error_text" "$KV_SCRATCH/err" || kv_fail "stderr lacks the error text with --json"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert r == {"state": 5, "error": sys.argv[2]}, r' \
  "$KV_SCRATCH/out" "$error_text" || kv_fail "error report: $(cat "$KV_SCRATCH/out")"
echo "a missing directory gives exit code 1 and: $error_text"

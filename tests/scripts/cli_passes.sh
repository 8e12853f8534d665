#!/usr/bin/env bash
# Runs of several passes: the output gives the preparation's share of the time (each pass writes
# its own test file); compare of a one-pass run with a three-pass run names the difference and
# compares medians; an interrupt while pass 2 of 3 prepares counts only the pass that measured.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd)
hist="$s/history.sqlite"
quick=(-s 64 -t seq1m-q1t1:read -d 1 --history-file "$hist")

"$bin" "${quick[@]}" -n 3 "$s" >"$s/three" 2>/dev/null || kv_fail "three passes: $(cat "$s/three")"
grep -Eq '^Time: [0-9.]+ s, of which preparation \(writing the test file, once in each pass\) [0-9.]+ s\.$' "$s/three" ||
  kv_fail "no preparation's share after three passes: $(cat "$s/three")"
"$bin" "${quick[@]}" "$s" >"$s/one" 2>/dev/null || kv_fail "one pass: $(cat "$s/one")"
grep -Eq '^Time: [0-9.]+ s, of which preparation \(writing the test file\) [0-9.]+ s\.$' "$s/one" ||
  kv_fail "no preparation's share after one pass: $(cat "$s/one")"

"$bin" compare 1 2 --history-file "$hist" >"$s/compare" || kv_fail "compare 1 2"
grep -qF "Figures are the median MB/s of each run's passes" "$s/compare" &&
  grep -qF "  passes measured 3 against 1" "$s/compare" ||
  kv_fail "compare of three passes with one: $(cat "$s/compare")"
# The figure compared is the median of the three passes, which the record keeps.
median=$("$bin" export 1 --format json --history-file "$hist" |
  python3 -c 'import json, sys; print("%.2f" % json.load(sys.stdin)["summary"][0]["mbps"]["median"])')
grep -Eq "^SEQ1M Q1T1 Read +$median " "$s/compare" || kv_fail "compare shows no median $median: $(cat "$s/compare")"
echo "passes: the preparation's share shown; one pass against three compared by medians"

# Pass 2 of 3 held in its preparation by the tests' FUSE file system, then interrupted.
faultfs="$1/tests/kvdb_faultfs"
[ -x "$faultfs" ] || { echo "no fault file system in this build: the interrupted pass is left out"; exit 0; }
[ -e /dev/fuse ] || { echo "no /dev/fuse: the interrupted pass is left out"; exit 0; }
kv_faultfs_start "$faultfs" "$s" ||
  { echo "the fault file system did not mount: the interrupted pass is left out"; exit 0; }
# The check before starting writes one 4 KiB block and pass 1 its 64 MiB file; pass 2's first
# write is held.
echo "write stall $((64 * 1048576 + 4096))" >&3
acked() { grep -q '^ok' "$s/fs.out"; }
kv_wait_for "the fault file system's answer" acked
"$bin" "${quick[@]}" -n 3 "$s/mnt" >"$s/out" 2>"$s/err" &
pid=$!
kv_wait_line "$s/err" "Pass 2 of 3" "$pid"
kill -INT "$pid"
kv_wait_line "$s/err" "Interrupted: cancelling" "$pid"
echo release >&3
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 130 ] || kv_fail "interrupted in pass 2: exit $rc: $(cat "$s/err")"
grep -qF "64 MiB test file, 1 s per test, 1 of 3 passes" "$s/out" ||
  kv_fail "the passes that measured: $(cat "$s/out")"
grep -qF "1 of 3 passes" <<<"$("$bin" show 3 --history-file "$hist")" || kv_fail "show 3: $("$bin" show 3 --history-file "$hist")"
echo "an interrupt while pass 2 of 3 prepares: 1 of 3 passes"

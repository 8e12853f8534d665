#!/usr/bin/env bash
# A run whose second pass fails (the device answers EIO, from the tests' own FUSE file system) is
# kept in the history with what its first pass measured, and marked failed; a volume that fills
# up during the preparation is named as the one cause.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
faultfs="$1/tests/kvdb_faultfs"
[ -x "$faultfs" ] || kv_skip "no fault file system in this build"
[ -e /dev/fuse ] || kv_skip "no /dev/fuse"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd)
hist="$s/history.sqlite"
kv_faultfs_start "$faultfs" "$s" || kv_skip "the fault file system did not mount: $KV_FAULTFS_WHY"

# The first pass writes its 64 MiB test file once (a read test writes nothing else) and the check
# before starting a few KiB: a full volume a little beyond that fails the second preparation,
# however fast the first pass runs.
echo "enospc $((65 * 1048576))" >&3
"$bin" -s 64 -t seq1m-q1t1:read -d 1 -n 2 --history-file "$hist" "$s/mnt" >"$s/out" 2>"$s/err" &
pid=$!
rc=0; wait "$pid" || rc=$?
grep -q "Pass 2 of 2" "$s/err" || kv_fail "the second pass did not start: $(cat "$s/err")"
[ "$rc" -eq 1 ] || kv_fail "a failing second pass: exit $rc: $(cat "$s/err")"
"$bin" export 1 --format json --history-file "$hist" | python3 -c '
import json, sys; r = json.load(sys.stdin)
assert r["outcome"] == "failed" and r["error"], (r["outcome"], r["error"])
assert [p["state"] for p in r["passes"]] == [3, 5], r["passes"]
assert r["summary"][0]["measured"] == 1 and r["summary"][0]["mbps"]["best"] > 0, r["summary"]' ||
  kv_fail "the failed run's record: $(cat "$s/err")"
echo "a run failing in its second pass is kept with its first pass"

# A volume that is full before the test file is: the library's words leave the cause open (a full
# disk or a refused access); the program names the one it finds.
acked() { [ "$(grep -c '^ok' "$s/fs.out")" -ge "$1" ]; }
echo "enospc $((8 * 1048576))" >&3
kv_wait_for "the fault file system's answer to enospc" acked 2
rc=0
"$bin" -s 64 -t seq1m-q1t1:read -d 1 --no-save "$s/mnt" >"$s/out" 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "a full volume during the preparation: exit $rc: $(cat "$s/err")"
grep -qF "kvdiskbench: the test file could not be filled: the volume is full: a trial write of 4.0 MiB in '$s/mnt' fails (No space left on device)" "$s/err" ||
  kv_fail "a full volume is not named: $(cat "$s/err")"
grep -qF "disk full or access denied" "$s/err" && kv_fail "the open cause is still given: $(cat "$s/err")"
[ -e "$s/mnt/kvdiskbench.tmp" ] && kv_fail "a full volume left the test file"
echo "a volume that fills during the preparation is named full"

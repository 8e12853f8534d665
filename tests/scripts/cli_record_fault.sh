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

# The read test measures its full time; writes fail from then on, so the write test fails at its
# first request, as on a device that stopped taking writes. The read test's figures are kept:
# printed, stored as a failed run, and in the record that a fleet's host sends home.
ok_count=$(grep -c '^ok' "$s/fs.out")
echo clear >&3
kv_wait_for "the fault file system's answer to clear" acked $((ok_count + 1))
"$bin" -s 64 -t seq1m-q1t1 -d 1 --label failing --round r1 --history-file "$hist" \
  -o "$s/failed.json" "$s/mnt" >"$s/out" 2>"$s/err" &
pid=$!
kv_wait_line "$s/err" "SEQ1M Q1T1 Read" "$pid"
echo "write eio 0" >&3
rc=0; wait "$pid" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "a failing write test: exit $rc: $(cat "$s/err")"
grep -qF "kvdiskbench: I/O error during SEQ1M Q1T1 Write" "$s/err" || kv_fail "the error: $(cat "$s/err")"
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]+ +[0-9]+ +[0-9.]+ +- +- +-$' "$s/out" ||
  kv_fail "no table with the read figures and the write test's dashes:"$'\n'"$(cat "$s/out")"
check_failed_record() {  # the record's JSON on stdin
  python3 -c '
import json, sys; r = json.load(sys.stdin)
assert r["outcome"] == "failed" and r["error"] == "I/O error during SEQ1M Q1T1 Write", (r["outcome"], r["error"])
assert [p["state"] for p in r["passes"]] == [2], r["passes"]
m = {s["test"]: s["measured"] for s in r["summary"]}
assert m == {"seq1m-q1t1:read": 1, "seq1m-q1t1:write": 0}, m
assert r["summary"][0]["mbps"]["best"] > 0, r["summary"]'
}
"$bin" export 2 --format json --history-file "$hist" | check_failed_record ||
  kv_fail "the failed run in the history: $(cat "$s/err")"
check_failed_record <"$s/failed.json" || kv_fail "the --output record: $(cat "$s/failed.json")"
# The fleet's controller imports such a record and shows the host as failed, with its figure.
"$bin" import --history-file "$s/fleet.sqlite" "$s/failed.json" >/dev/null || kv_fail "the import of the failed record"
"$bin" fleet --round r1 --format json --history-file "$s/fleet.sqlite" | python3 -c '
import json, sys; f = json.load(sys.stdin)
assert [(h["name"], h["outcome"]) for h in f["hosts"]] == [("failing", "failed")], f["hosts"]
cells = {c["test"]: c for c in f["hosts"][0]["tests"]}
assert cells["seq1m-q1t1:read"]["mbps"] > 0, cells
assert not cells.get("seq1m-q1t1:write", {"measured": False})["measured"], cells' ||
  kv_fail "the fleet's view of the failed run: $("$bin" fleet --round r1 --format json --history-file "$s/fleet.sqlite")"
echo "a run whose write test fails keeps its read test: table, history, record and fleet"

# A device that fails the preparation's writes, or its flush, is named; the library's one text
# for every failed preparation (a full disk or a refused access) is not given.
# The check before starting writes one block (unbuffered and write-through, so it flushes nothing).
for step in "write 1" "fsync 0"; do
  what=$([ "${step% *}" = write ] && echo "a write" || echo "a flush")
  ok_count=$(grep -c '^ok' "$s/fs.out")
  echo clear >&3
  echo "${step% *} eio ${step#* }" >&3
  kv_wait_for "the fault file system's answer to $step eio" acked $((ok_count + 2))
  rc=0
  "$bin" -s 64 -t seq1m-q1t1:read -d 1 --no-save "$s/mnt" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq 1 ] || kv_fail "$step EIO during the preparation: exit $rc: $(cat "$s/err")"
  grep -qF "kvdiskbench: the test file could not be filled: the device answered $what of the test file with an I/O error (EIO)" "$s/err" ||
    kv_fail "$step EIO is not named: $(cat "$s/err")"
  grep -qF "disk full or access denied" "$s/err" && kv_fail "$step EIO: the open cause is still given: $(cat "$s/err")"
done
echo clear >&3
echo "an I/O error on a write or a flush of the preparation is named"

# The gate: a run that fails is exit 2 and its figures, part of a run, are not judged against the
# baseline's whole ones; it is kept as failed.
ok_count=$(grep -c '^ok' "$s/fs.out")
echo clear >&3
kv_wait_for "the fault file system's answer to clear" acked $((ok_count + 1))
"$bin" -q -s 64 -t seq1m-q1t1 -d 1 --history-file "$hist" "$s/mnt" >/dev/null || kv_fail "the baseline run failed"
"$bin" gate "$s/mnt" --baseline 3 --junit "$s/junit.xml" --history-file "$hist" >"$s/out" 2>"$s/err" &
pid=$!
kv_wait_line "$s/err" "SEQ1M Q1T1 Read" "$pid"
echo "write eio 0" >&3
rc=0; wait "$pid" || rc=$?
[ "$rc" -eq 2 ] || kv_fail "the gate over a failing run: exit $rc: $(cat "$s/err")"
grep -qF "kvdiskbench gate: the run could not measure: I/O error during SEQ1M Q1T1 Write; what it measured before is not judged" "$s/err" ||
  kv_fail "the gate's words: $(cat "$s/err")"
[ -s "$s/out" ] && kv_fail "the gate judged a failed run: $(cat "$s/out")"
[ -e "$s/junit.xml" ] && kv_fail "the gate wrote a JUnit report of a failed run"
"$bin" export 4 --format json --history-file "$hist" | check_failed_record ||
  kv_fail "the gate's failed run in the history"
echo clear >&3
echo "the gate: a failing run is exit 2, kept as failed and not judged"

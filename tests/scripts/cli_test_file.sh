#!/usr/bin/env bash
# The test file under a run, on the tests' fault file system, which holds the flush of a close: the
# library drops its lock on the file before it closes it after each test, so a held flush is a gap
# between two tests that lasts. A second run in the same folder is refused in that gap, in the
# second of two passes; a file truncated or replaced by another process in that gap fails the run
# with words that say so; and a file that the user nobody puts at the test file's name in a folder
# of their group, after the checks before starting, is neither filled nor removed.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
faultfs="$1/tests/kvdb_faultfs"
[ -x "$faultfs" ] || kv_skip "no fault file system in this build"
[ "$(id -u)" -eq 0 ] || kv_skip "mounting the fault file system needs root"
[ -e /dev/fuse ] || kv_skip "no /dev/fuse"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd)
kv_faultfs_start "$faultfs" "$s" || kv_skip "the fault file system did not mount: $KV_FAULTFS_WHY"
file="$s/mnt/kvdiskbench.tmp"
run=(-s 64 -t seq1m-q1t1 -d 1 --history-file "$s/history.sqlite")

# Sends one command and waits for its answer; the answer's count of held requests is in $held.
answers=0
answered() { [ "$(grep -c '^ok' "$s/fs.out")" -ge "$answers" ]; }
fs() {
  echo "$1" >&3
  answers=$((answers + 1))
  kv_wait_for "an answer to '$1'" answered
  held=$(grep '^ok' "$s/fs.out" | tail -n 1 | cut -d' ' -f2)
}
one_held() {
  fs count
  [ "$held" -ge 1 ]
}

# Holds the flush after CLOSES closes have gone through, then lets every later one through: the
# run's own is held, and what the test does meanwhile is not.
hold_gap() {  # closes
  fs "flush stall $1"
  "$bin" "${run[@]}" "${@:2}" "$s/mnt" >"$s/out" 2>"$s/err" 3>&- &
  pid=$!
  kv_wait_for "the run held between its tests" one_held
  fs clear
}

finish() {
  fs release
  rc=0
  wait "$pid" || rc=$?
}

# A pass closes four times up to its read test's end (the check's two probe files, the
# preparation, the read test) and twice more to its end (the write test, the removal): the flush
# held is that of pass 2's read test.
hold_gap 7 -n 2
grep -qF "Pass 2 of 2" "$s/err" || kv_fail "held before pass 2: $(cat "$s/err")"
size_before=$(stat -c %s "$file")
rc=0
"$bin" "${run[@]}" "$s/mnt" >"$s/second" 2>&1 3>&- || rc=$?
[ "$rc" -eq 2 ] && grep -qF "is in use by another run" "$s/second" ||
  kv_fail "a second run between the first one's tests: exit $rc: $(cat "$s/second")"
[ "$(stat -c %s "$file")" = "$size_before" ] || kv_fail "the second run changed the first one's file"
finish
[ "$rc" -eq 0 ] || kv_fail "the first run after a second was refused: exit $rc: $(cat "$s/err")"
grep -qF "1 s per test, 2 passes" "$s/out" || kv_fail "the first run's passes: $(cat "$s/out")"
echo "a second run in the same folder is refused between the first one's tests, in pass 2 of 2"

# What another process does to the file in the gap between the read test and the write test.
truncate_file() { truncate -s 0 "$file"; }
# At once, as rename does it.
replace_file() {
  head -c $((64 << 20)) /dev/zero >"$s/mnt/other"
  mv "$s/mnt/other" "$file"
}
for change in "truncate_file|was truncated to 0 of its 67108864 bytes" \
  "replace_file|was replaced by another file"; do
  IFS='|' read -r act words <<<"$change"
  # One pass: the two probe files, the preparation; the read test's close is held.
  hold_gap 3
  "$act"
  # The run's next look sees it; the library goes on once the flush is answered.
  kv_wait_line "$s/err" "Stopping: another program changed the test file" "$pid"
  finish
  err=$(cat "$s/err")
  [ "$rc" -eq 1 ] || kv_fail "$act: exit $rc: $err"
  grep -qF "the test file '$file' $words during the run by another program" <<<"$err" ||
    kv_fail "$act: no word of it: $err"
  # The read test, measured before the change, is kept; the write test never ran on the changed file.
  grep -Eq '^SEQ1M Q1T1 +[0-9.]+ +[0-9]+ +[0-9.]+ +- +- +-$' <<<"$(cat "$s/out")" ||
    kv_fail "$act: the table of what was measured: $(cat "$s/out")"
  [ -e "$file" ] && rm -f "$file"
  echo "a test file ${act%_file}d between two tests fails the run: $words"
done

# The user nobody, in a folder of their group, puts a file of their own at the test file's name
# while the close of the check's probe file is held: after the check looked at the test file's
# name, before the preparation opened it.
if ! id nobody >/dev/null 2>&1 || ! getent group nogroup >/dev/null; then
  echo "no user nobody or group nogroup: the planted file is left out"
  exit 0
fi
chmod 755 "$s"
chgrp nogroup "$s/backing"
chmod 775 "$s/backing"
fs "flush stall"
"$bin" "${run[@]}" "$s/mnt" >"$s/out" 2>"$s/err" 3>&- &
pid=$!
kv_wait_for "the check's probe held" one_held
fs clear
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'printf theirs >"$1"' sh "$file" ||
  kv_fail "nobody could not create a file in the folder of their group"
finish
err=$(cat "$s/err")
[ "$rc" -eq 1 ] || kv_fail "a file planted after the check: exit $rc: $err"
grep -qF "another user (nobody) put a file at '$file' after this run's checks" <<<"$err" ||
  kv_fail "the planted file is not named: $err"
[ "$(stat -c %U "$file")" = nobody ] && [ "$(cat "$file")" = theirs ] ||
  kv_fail "nobody's file was changed: $(stat -c '%U %s' "$file" 2>&1)"
echo "a file planted by nobody after the check is neither filled nor removed"

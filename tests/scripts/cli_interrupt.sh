#!/usr/bin/env bash
# Ctrl-C (SIGINT), SIGTERM and a hangup (SIGHUP) during the preparation and during a test cancel
# the session through the library: exit code 128 + the signal, what was measured is printed, no
# test file is left behind, and stderr says what the output shows of the unfinished tests.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s="$KV_SCRATCH"

# signal | exit code | when to interrupt (the plain progress line to wait for) | size in MiB |
# tests | seconds per test (ample for the signal to land in the test awaited) | output option
cases=(
  "INT|130|Preparing test file|8192|all|30|"
  "INT|130|2/2 SEQ1M Q1T1 Write|64|seq1m-q1t1|10|"
  "HUP|129|2/2 SEQ1M Q1T1 Write|64|seq1m-q1t1|10|"
  "TERM|143|2/2 SEQ1M Q1T1 Write|64|seq1m-q1t1|10|--json"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r signal code wait_for size tests seconds json <<<"$entry"
  name="SIG$signal at '$wait_for'${json:+ with $json}"
  dir="$s/$signal$size$json"
  mkdir -p "$dir"
  "$bin" ${json:+"$json"} -s "$size" -t "$tests" -d "$seconds" "$dir" >"$dir/out" 2>"$dir/err" &
  pid=$!
  kv_wait_line "$dir/err" "$wait_for" "$pid"
  [ -e "$dir/kvdiskbench.tmp" ] || kv_fail "$name: no test file while the benchmark runs"
  kill -"$signal" "$pid"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq "$code" ] || kv_fail "$name: exit code $rc, not $code: $(cat "$dir/err")"
  [ -e "$dir/kvdiskbench.tmp" ] && kv_fail "$name: the test file was left behind"
  if [ -n "$json" ]; then
    grep -qF "Interrupted: cancelling; in the JSON report a test that did not finish has read_done or write_done 0" "$dir/err" ||
      kv_fail "$name: stderr: $(cat "$dir/err")"
    python3 - "$dir/out" <<'PY' || kv_fail "$name: JSON report: $(cat "$dir/out")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["state"] == 4, report
row = report["results"][1]
assert row["read_done"] == 1 and row["read_mbps"] > 0, row
assert row["write_done"] == 0 and row["write_mbps"] == 0, row
PY
  else
    grep -q '^RND4K Q1T1 ' "$dir/out" || kv_fail "$name: no table: $(cat "$dir/out")"
    grep -qF "Interrupted: cancelling; tests that did not finish show a dash." "$dir/err" ||
      kv_fail "$name: stderr: $(cat "$dir/err")"
  fi
  echo "$name: exit code $rc, report printed, test file removed"
done

# Interrupted during the write test of the pair: the read test's figures stay, the write's are gone.
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} +[0-9]+ +[0-9.]+ +- +- +-$' "$s/INT64/out" ||
  kv_fail "the finished read test is not shown: $(cat "$s/INT64/out")"

# Closing the terminal: tmux kill-session hangs up the program's terminal, which cancels the run
# like SIGTERM; the test file goes.
if command -v tmux >/dev/null; then
  hup="$s/hangup"
  mkdir "$hup"
  kv_socket_dir
  tmux -S "$KV_SOCKETS/tmux" new-session -d \
    "echo \$\$ >$(printf '%q' "$hup/pid"); exec $(printf '%q ' "$bin" -s 64 -t seq1m-q1t1 -d 30 "$hup") 2>$(printf '%q' "$hup/err")"
  kv_wait_line "$hup/err" "1/2 SEQ1M Q1T1 Read"
  tmux -S "$KV_SOCKETS/tmux" kill-server
  pid=$(cat "$hup/pid")
  # What ended it, the hangup or its own end, the note on stderr tells.
  kv_wait_gone "$pid" "the run after its terminal was closed"
  [ -e "$hup/kvdiskbench.tmp" ] && kv_fail "a closed terminal left the test file"
  grep -qF "Interrupted: cancelling" "$hup/err" || kv_fail "closed terminal: $(cat "$hup/err")"
  echo "a closed terminal (tmux kill-server) cancels the run and removes the test file"
fi

# A cancel that cannot finish, for want of answers from the device: a second Ctrl-C ends the
# program at once and says where the test file may be. Two real cases: the tests' FUSE file system
# holding every write, and an ext4 volume frozen under a write test.
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: no stalled device for the second interrupt"
  exit 0
fi
faultfs="$1/tests/kvdb_faultfs"
stalled="$s/stalled"
frozen="$s/frozen"
mkdir "$stalled" "$frozen" "$s/backing"
clean_up() {
  [ -n "${fspid:-}" ] && kill "$fspid" 2>/dev/null
  umount -l "$stalled" 2>/dev/null || true
  fsfreeze -u "$frozen" 2>/dev/null || true
  umount "$frozen" 2>/dev/null || umount -l "$frozen" 2>/dev/null || true
  rm -rf "$s" ${KV_SOCKETS:+"$KV_SOCKETS"}
}
trap clean_up EXIT

# run_to_write DIR: starts a 30 s write test there and waits until it runs; sets pid.
run_to_write() {
  "$bin" -s 64 -t seq1m-q1t1:write -d 30 "$1" >"$1.out" 2>"$1.err" &
  pid=$!
  kv_wait_line "$1.err" "1/1 SEQ1M Q1T1 Write" "$pid"
}

# second_interrupt DIR: Ctrl-C, a cancel that must still be under way 1.5 s later, Ctrl-C again,
# and the last words naming the test file.
second_interrupt() {
  kill -INT "$pid"
  sleep 1.5
  kill -0 "$pid" 2>/dev/null || kv_fail "$1: the cancel finished although the device holds it"
  kill -INT "$pid"
  local message
  message="kvdiskbench: quit without waiting for the cancel; the test file may be left behind: $(cd "$1" && pwd -P)/kvdiskbench.tmp"
  kv_wait_line "$1.err" "$message" "$pid"
}

if [ -x "$faultfs" ] && [ -e /dev/fuse ]; then
  mkfifo "$s/fs.in"
  "$faultfs" "$s/backing" "$stalled" <"$s/fs.in" >"$s/fs.out" 2>&1 &
  fspid=$!
  exec 7>"$s/fs.in"  # its input: commands, and at its end an unmount
  kv_wait_line "$s/fs.out" ready "$fspid"
  run_to_write "$stalled"
  echo "write stall" >&7
  second_interrupt "$stalled"
  # A FUSE wait gives way to the end of the process, while every write is still held.
  kv_wait_gone "$pid" "stalled FUSE: the program after the second Ctrl-C"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 130 ] || kv_fail "stalled FUSE: exit code $rc, not 130"
  echo release >&7
  exec 7>&-
  wait "$fspid" || true
  fspid=
  echo "a second Ctrl-C with every write held by FUSE: gone at once, exit code 130, the test file named"
else
  echo "no fault file system or /dev/fuse: the stalled-FUSE case is skipped"
fi

truncate -s 160M "$s/ext4.img"
mkfs.ext4 -q "$s/ext4.img"
mount -o loop "$s/ext4.img" "$frozen"
run_to_write "$frozen"
fsfreeze -f "$frozen"
second_interrupt "$frozen"
# The program has ended; the kernel lets the process go only once its threads leave the frozen
# file system, so it stays a zombie until then.
kv_wait_gone "$pid" "frozen: the program after the second Ctrl-C"
fsfreeze -u "$frozen"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 130 ] || kv_fail "frozen: exit code $rc, not 130"
echo "a second Ctrl-C on a frozen file system: exit code 130 once thawed, the test file named"

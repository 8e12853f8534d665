#!/usr/bin/env bash
# Directories the library cannot use are refused before anything starts: exit code 2, a message
# that names the cause, and nothing created. Mounts and the unprivileged user need root.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
mounts=()
kv_socket_dir
cleanup() {
  for p in ${holder:-} ${fspid:-}; do kill "$p" 2>/dev/null || true; done
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  rm -rf "$s" "$KV_SOCKETS"
}
trap cleanup EXIT

touch "$s/regfile"
mkdir "$s/fifo" "$s/dir" "$s/link"
mkfifo "$s/fifo/kvdiskbench.tmp"
mkdir "$s/dir/kvdiskbench.tmp"
ln -s "$s/regfile" "$s/link/kvdiskbench.tmp"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$KV_SOCKETS/kvdiskbench.tmp"

# who | directory | what stderr must say
cases=(
  "me|$s/no/such|no such directory: '$s/no/such'"
  "me|$s/regfile|not a directory: '$s/regfile' is a file"
  "me|$s/regfile/sub|not a directory: '$s/regfile/sub' (a part of the path is a file)"
  "me|$s/fifo|'$s/fifo/kvdiskbench.tmp' is a FIFO, not a regular file"
  "me|$s/dir|'$s/dir/kvdiskbench.tmp' is a directory, not a regular file"
  "me|$s/link|'$s/link/kvdiskbench.tmp' is a symbolic link, not a regular file"
  "me|$KV_SOCKETS|'$KV_SOCKETS/kvdiskbench.tmp' is a socket, not a regular file"
  "me|/proc|cannot create files in '/proc'"
)
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$s"
  mkdir "$s/small" "$s/ram" "$s/readonly"
  mount -t tmpfs -o size=40m kvdb-small "$s/small" && mounts+=("$s/small")
  mount -t ramfs kvdb-ram "$s/ram" && mounts+=("$s/ram")
  chmod 555 "$s/readonly"
  mkdir "$s/romount"
  mount --bind "$s/readonly" "$s/romount" && mounts+=("$s/romount") && mount -o remount,bind,ro "$s/romount"
  cases+=(
    "me|$s/small|not enough free space in '$s/small': the run needs 72.0 MiB (the 64 MiB test file and 8.0 MiB to spare), 40.0 MiB free"
    "me|$s/ram|the file system under '$s/ram' refuses unbuffered I/O"
    "nobody|$s/readonly|this user cannot create files in '$s/readonly': Permission denied"
    "me|$s/romount|'$s/romount' is on a volume mounted read-only: no file can be created there"
  )
else
  echo "not root: no tmpfs, ramfs or unprivileged-user cases"
fi

for entry in "${cases[@]}"; do
  IFS='|' read -r who dir expected <<<"$entry"
  run=("$bin" -q -s 64 -d 1 "$dir")
  [ "$who" = nobody ] && run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${run[@]}")
  # Only names of ours: /proc changes by itself.
  ours() { find "$dir" -maxdepth 1 -name 'kvdiskbench*' 2>/dev/null | sort || true; }
  before=$(ours)
  rc=0
  "${run[@]}" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq 2 ] || kv_fail "$dir: exit code $rc, not 2: $(cat "$s/err")"
  grep -qF -- "kvdiskbench: $expected" "$s/err" || kv_fail "$dir: stderr says: $(cat "$s/err")"
  [ -s "$s/out" ] && kv_fail "$dir: output for a refused run: $(cat "$s/out")"
  [ "$(ours)" = "$before" ] || kv_fail "$dir: something was created: $(ours)"
  echo "refused: $(cat "$s/err")"
done

# Another run's lock on the test file: held throughout, it is refused after a short wait; let go
# within that wait (as a killed run's lock is, a little late), the run goes ahead.
mkdir "$s/busy"
touch "$s/busy/kvdiskbench.tmp"
hold_lock() {  # [until-opened]: one process that holds LOCK_EX on the test file, as a run would,
  # until it is killed or, with until-opened, until someone else opens the file
  rm -f "$s/held"
  python3 -c 'import ctypes, fcntl, os, sys, time
f = open(sys.argv[1])
fcntl.flock(f, fcntl.LOCK_EX)
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init()
IN_OPEN = 0x20
if watch < 0 or libc.inotify_add_watch(watch, sys.argv[1].encode(), IN_OPEN) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
open(sys.argv[2], "w").close()
if sys.argv[3] == "until-opened":
    os.read(watch, 4096)
else:
    time.sleep(3600)' "$s/busy/kvdiskbench.tmp" "$s/held" "${1:-}" &
  holder=$!
  kv_wait_for "lock taken by the holder" test -e "$s/held"
}
hold_lock
rc=0
"$bin" -q -s 64 -d 1 "$s/busy" >"$s/out" 2>"$s/err" || rc=$?
kill "$holder"; wait "$holder" 2>/dev/null || true
[ "$rc" -eq 2 ] || kv_fail "a held test file: exit code $rc, not 2: $(cat "$s/err")"
grep -qF "kvdiskbench: the test file '$s/busy/kvdiskbench.tmp' is in use by another run" "$s/err" ||
  kv_fail "a held test file: $(cat "$s/err")"
[ -e "$s/busy/kvdiskbench.tmp" ] || kv_fail "the held test file was removed"

# Let go as the run first looks at the lock, which is when its wait begins.
hold_lock until-opened
"$bin" -q -s 64 -d 1 -t seq1m-q1t1:read "$s/busy" >"$s/out" 2>"$s/err" &
pid=$!
kv_wait_gone "$holder" "the lock holder (the run never opened the test file)"
wait "$holder"
wait "$pid" || kv_fail "a lock let go within the wait: $(cat "$s/err")"
[ -e "$s/busy/kvdiskbench.tmp" ] && kv_fail "the test file was left after the run"
echo "a held test file is refused; a lock let go a moment later is waited for"

# A run killed outright leaves its test file; the next run in that directory goes ahead at once
# (the dead run's lock is gone, or is waited for) and removes it.
mkdir "$s/killed"
"$bin" -s 64 -t seq1m-q1t1:read -d 30 "$s/killed" >/dev/null 2>"$s/err" &
pid=$!
kv_wait_line "$s/err" "1/1 SEQ1M Q1T1 Read" "$pid"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
[ -e "$s/killed/kvdiskbench.tmp" ] || kv_fail "kill -9 left no test file to reuse"
"$bin" -q -s 64 -t seq1m-q1t1:read -d 1 "$s/killed" >/dev/null 2>"$s/err" ||
  kv_fail "the run right after kill -9: $(cat "$s/err")"
[ -e "$s/killed/kvdiskbench.tmp" ] && kv_fail "the killed run's test file is still there"
echo "the run right after kill -9 reuses and removes the test file"

# Root from here on: another user's files, and a mount of the tests' FUSE file system.
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: another user's test file and two runs in one folder are skipped"
  exit 0
fi

# A test file that another user planted in a folder everybody may write (as /tmp is): the run
# would write into it, measure on it and leave it. Refused before anything is written, whichever
# way round. planter | runner | the planter's name in the message
mkdir -m 1777 "$s/shared"
for entry in "nobody|root|nobody" "root|nobody|root"; do
  IFS='|' read -r planter runner name <<<"$entry"
  planted="$s/shared/kvdiskbench.tmp"
  setpriv --reuid="$planter" --regid="$(id -gn "$planter")" --clear-groups \
    sh -c 'umask 0; echo "planted" >"$1"' sh "$planted"
  before=$(stat -c '%s %Y %U' "$planted")
  run=("$bin" -q -s 64 -d 1 -t seq1m-q1t1:read --no-save "$s/shared")
  [ "$runner" = nobody ] && run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${run[@]}")
  rc=0
  "${run[@]}" >"$s/out" 2>"$s/err" || rc=$?
  expected="kvdiskbench: the existing test file '$planted' belongs to another user ($name); ask them to remove it, or choose another directory"
  [ "$rc" -eq 2 ] && [ "$(cat "$s/err")" = "$expected" ] ||
    kv_fail "$planter's test file run by $runner: exit $rc: $(cat "$s/err")"
  [ "$(stat -c '%s %Y %U' "$planted")" = "$before" ] && [ "$(cat "$planted")" = planted ] ||
    kv_fail "$planter's test file was touched by $runner's run"
  [ -s "$s/out" ] && kv_fail "$planter's test file: output for a refused run: $(cat "$s/out")"
  rm "$planted"
  echo "refused: $(cat "$s/err")"
done

# Two runs in one folder at once: both find no test file, one takes it and the other's creation
# fails, in the library's words for a full disk. The moment between is made to last: the fault
# file system holds the second run's trial write in the checks, the test takes the test file with
# its lock as a run would, and then lets the write go.
faultfs="$1/tests/kvdb_faultfs"
if [ ! -x "$faultfs" ] || [ ! -e /dev/fuse ]; then
  echo "no fault file system or /dev/fuse: two runs in one folder skipped"
  exit 0
fi
mkdir "$s/backing" "$s/both"
mounts+=("$s/both")
mkfifo "$s/fs.in"
"$faultfs" "$s/backing" "$s/both" <"$s/fs.in" >"$s/fs.out" 2>&1 &
fspid=$!
exec 7>"$s/fs.in"
kv_wait_line "$s/fs.out" ready "$fspid"
answers() { grep -c '^ok' "$s/fs.out" || true; }
command_fs() {  # command: sends it and waits for its answer; sets held
  local seen
  seen=$(answers)
  echo "$1" >&7
  answered() { [ "$(answers)" -gt "$seen" ]; }  # counted anew on every try
  kv_wait_for "an answer to '$1'" answered
  held=$(grep '^ok' "$s/fs.out" | tail -1 | cut -d' ' -f2)
}
command_fs "write stall"
"$bin" -q -s 64 -d 1 -t seq1m-q1t1:read --no-save "$s/both" >"$s/out" 2>"$s/err" &
pid=$!
trial_held() { command_fs count; [ "$held" -ge 1 ]; }
kv_wait_for "the second run's trial write held" trial_held
rm -f "$s/held"
python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w")
fcntl.flock(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(3600)' "$s/both/kvdiskbench.tmp" "$s/held" &
holder=$!
kv_wait_for "the test file taken by the other run" test -e "$s/held"
command_fs release
rc=0
wait "$pid" || rc=$?
expected="kvdiskbench: failed to create test file (disk full or access denied)
kvdiskbench: the test file '$s/both/kvdiskbench.tmp' is in use by another run; wait for that run to end or choose another directory"
[ "$rc" -eq 1 ] && [ "$(cat "$s/err")" = "$expected" ] || kv_fail "the second of two runs: exit $rc: $(cat "$s/err")"
[ -e "$s/both/kvdiskbench.tmp" ] || kv_fail "the second run removed the other run's test file"
kill "$holder"
wait "$holder" 2>/dev/null || true
exec 7>&-
wait "$fspid" || true
fspid=
echo "the second of two runs in one folder: $(tail -1 "$s/err")"

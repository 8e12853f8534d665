#!/usr/bin/env bash
# Where --output, export -o and fleet -o write: a new or regular file through a temporary file
# and a rename, a device, a FIFO, a terminal or the program's own standard output directly, and
# anything else refused with its cause and left as it was. A run whose --output cannot be written
# is refused before it measures anything.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
kv_socket_dir
mkdir "$s/run" "$s/o"
hist="$s/history.sqlite"
quick=(-q -s 64 -t seq1m-q1t1:read -d 1)
"$bin" "${quick[@]}" --history-file "$hist" "$s/run" >/dev/null || kv_fail "the run to export failed"
"$bin" export 1 --format json --history-file "$hist" >"$s/expected.json" || kv_fail "export to stdout"
# As root, a /dev of the test's own under /dev/stdout: a program that renamed over the name would
# otherwise replace the machine's link with a file.
own_dev=()
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  own_dev=(unshare --mount --propagation private sh -c 'mount -t tmpfs kvdb-dev /dev &&
    ln -s /proc/self/fd/1 /dev/stdout && mknod -m 666 /dev/null c 1 3 && exec "$@"' own-dev)
fi
export_to() {  # target [more arguments]: exports run 1 as JSON; sets rc
  local target=$1
  shift
  rc=0
  ${own_dev[@]+"${own_dev[@]}"} "$bin" export 1 --format json --history-file "$hist" -o "$target" "$@" \
    2>"$s/err" || rc=$?
}
same_as_export() { cmp -s "$1" "$s/expected.json" || kv_fail "$2: not the export: $(head -c 200 "$1")"; }

# A new file, a file replaced (a new inode: the old one was never half written), and a link whose
# file is replaced while the link stays.
export_to "$s/o/new.json"
[ "$rc" -eq 0 ] || kv_fail "a new file: exit $rc: $(cat "$s/err")"
same_as_export "$s/o/new.json" "a new file"
echo old >"$s/o/old.json"
before=$(stat -c %i "$s/o/old.json")
export_to "$s/o/old.json"
[ "$rc" -eq 0 ] && [ "$(stat -c %i "$s/o/old.json")" != "$before" ] || kv_fail "a file replaced: exit $rc"
same_as_export "$s/o/old.json" "a file replaced"
echo old >"$s/o/target.json"
ln -s target.json "$s/o/link.json"
export_to "$s/o/link.json"
[ "$rc" -eq 0 ] && [ -L "$s/o/link.json" ] || kv_fail "a link: exit $rc, or the link was replaced"
same_as_export "$s/o/target.json" "the file behind a link"
[ "$(ls "$s/o")" = "$(printf '%s\n' link.json new.json old.json target.json)" ] ||
  kv_fail "files left beside the output: $(ls "$s/o")"
echo "a new file, a file replaced and a link's file: written through a rename"

# Written directly: a character device, which must stay one (as root the rename used to turn
# /dev/null into a regular file), a FIFO with a reader, a terminal, and standard output as a pipe
# and as a file opened for appending.
# As root the node is one of the test's own, so that a fault here cannot spoil the machine's.
null=/dev/null
if [ "$(id -u)" -eq 0 ] && mknod "$s/null" c 1 3; then null="$s/null"; fi
export_to "$null"
[ "$rc" -eq 0 ] && [ -c "$null" ] || kv_fail "$null: exit $rc: $(ls -l "$null")"
mkfifo "$s/fifo"
cat "$s/fifo" >"$s/from-fifo" &
reader=$!
export_to "$s/fifo"
wait "$reader"
[ "$rc" -eq 0 ] && [ -p "$s/fifo" ] || kv_fail "a FIFO: exit $rc: $(cat "$s/err")"
same_as_export "$s/from-fifo" "a FIFO"
python3 - "$bin" "$hist" "$s/from-tty" <<'PY' || kv_fail "a terminal: $(cat "$s/from-tty" 2>/dev/null)"
import os, select, subprocess, sys
master, slave = os.openpty()
name = os.ttyname(slave)
done = subprocess.run([sys.argv[1], "export", "1", "--format", "json", "--history-file", sys.argv[2],
                       "-o", name], stdin=subprocess.DEVNULL, capture_output=True)
out = b""
while select.select([master], [], [], 0)[0]:
    out += os.read(master, 65536)
open(sys.argv[3], "wb").write(out)
assert done.returncode == 0, done.stderr
assert os.path.exists(name) and b'"schema": 1' in out, out[:200]
PY
rc=0
${own_dev[@]+"${own_dev[@]}"} "$bin" export 1 --format json --history-file "$hist" -o /dev/stdout 2>"$s/err" |
  cat >"$s/piped" || rc=$?
[ "$rc" -eq 0 ] || kv_fail "/dev/stdout into a pipe: exit $rc: $(cat "$s/err")"
same_as_export "$s/piped" "/dev/stdout into a pipe"
echo "earlier lines" >"$s/appended"
export_to /dev/stdout >>"$s/appended"
[ "$rc" -eq 0 ] || kv_fail "/dev/stdout appended to a file: exit $rc: $(cat "$s/err")"
{ echo "earlier lines"; cat "$s/expected.json"; } | cmp -s - "$s/appended" ||
  kv_fail "/dev/stdout appended to a file: $(head -3 "$s/appended")"
echo "a character device, a FIFO, a terminal and /dev/stdout: written directly"

# Refused, and nothing changed. Each name ends in .json, as a run's --output must.
# name | what stderr says after the name
mkdir "$s/o/dir.json"
touch "$s/file"
ln -s loop-b.json "$s/o/loop-a.json"
ln -s loop-a.json "$s/o/loop-b.json"
ln -s nowhere "$s/o/dangling.json"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$KV_SOCKETS/sock.json"
cases=(
  "$s/o/dir.json|it is a directory; name a file in it"
  "$KV_SOCKETS/sock.json|it is a socket, not a file"
  "$s/o/loop-a.json|cannot look at it: Too many levels of symbolic links"
  "$s/o/dangling.json|it is a symbolic link to no file"
  "$s/o/missing/run.json|no such directory: '$s/o/missing'"
  "$s/file/run.json|'$s/file' is not a directory"
)
if [ "$(id -u)" -eq 0 ] && mknod "$s/o/block.json" b 7 250 2>/dev/null; then
  cases+=("$s/o/block.json|it is a block device, not a file")
else
  echo "no block device node could be made here: that case is skipped"
fi
listing() { find "$s/o" "$KV_SOCKETS" -printf '%p %y %s %i %T@\n' | sort; }
before=$(listing)
for entry in "${cases[@]}"; do
  IFS='|' read -r target expected <<<"$entry"
  for command in export fleet run; do
    rc=0
    case $command in
      export) "$bin" export 1 --format json --history-file "$hist" -o "$target" >"$s/out" 2>"$s/err" || rc=$? ;;
      fleet) "$bin" fleet 1 --format json --history-file "$hist" -o "$target" >"$s/out" 2>"$s/err" || rc=$? ;;
      run) "$bin" "${quick[@]}" --no-save --output "$target" "$s/run" >"$s/out" 2>"$s/err" || rc=$? ;;
    esac
    if [ "$command" = run ]; then
      [ "$rc" -eq 2 ] && [ "$(cat "$s/err")" = "kvdiskbench: --output '$target': $expected" ] ||
        kv_fail "run --output $target: exit $rc: $(cat "$s/err")"
    else
      [ "$rc" -eq 1 ] && [ "$(cat "$s/err")" = "kvdiskbench: cannot write '$target': $expected" ] ||
        kv_fail "$command -o $target: exit $rc: $(cat "$s/err")"
    fi
    [ -s "$s/out" ] && kv_fail "$command $target: output for a refusal: $(cat "$s/out")"
  done
  echo "refused: $(cat "$s/err")"
done
[ "$(listing)" = "$before" ] || kv_fail "a refusal changed something: $(diff <(echo "$before") <(listing))"
[ -e "$s/run/kvdiskbench.tmp" ] && kv_fail "a refused run left its test file"

# Before the run, so that nothing is measured and lost: an --output in a directory this user
# cannot write, and one in a place that takes no files, are refused at once with exit code 2.
runs_before=$("$bin" history --history-file "$hist" | grep -cE '^ +[0-9]+  ')
refusals=("me|/proc/kvdb-run.json|this user cannot create files in '/proc': No such file or directory")
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$s/closed"
  chmod 0755 "$s" && chmod 0777 "$s/run" && chmod 0555 "$s/closed" && chmod 0666 "$hist"
  # Another user's file is not replaced, even where the folder would let it be.
  mkdir -m 1777 "$s/sticky"
  (umask 0 && echo theirs >"$s/sticky/theirs.json")
  refusals+=("nobody|$s/closed/run.json|this user cannot create files in '$s/closed': Permission denied"
    "nobody|$s/sticky/theirs.json|it belongs to another user (uid 0); only this user's own files are written over")
else
  echo "not root: the case of another user's folder is skipped"
fi
for entry in "${refusals[@]}"; do
  IFS='|' read -r who target expected <<<"$entry"
  run=("$bin" "${quick[@]}" --history-file "$hist" --output "$target" "$s/run")
  [ "$who" = nobody ] && run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${run[@]}")
  for save in "" --no-save; do
    rc=0
    "${run[@]}" $save >"$s/out" 2>"$s/err" || rc=$?
    [ "$rc" -eq 2 ] && [ "$(cat "$s/err")" = "kvdiskbench: --output '$target': $expected" ] ||
      kv_fail "$who --output $target $save: exit $rc: $(cat "$s/err")"
    [ -s "$s/out" ] && kv_fail "$who --output $target $save: the run went ahead: $(cat "$s/out")"
  done
  echo "refused before the run: $(cat "$s/err")"
done
[ "$("$bin" history --history-file "$hist" | grep -cE '^ +[0-9]+  ')" = "$runs_before" ] ||
  kv_fail "a refused run was kept in the history"

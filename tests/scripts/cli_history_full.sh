#!/usr/bin/env bash
# A history on a volume that has filled up: every command that writes it names the full volume and
# the room left on it, whichever way SQLite meets it (a commit that finds no room, or the files
# beside the database that cannot grow when only a few KiB are left), and the history keeps what
# it held.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
[ "$(id -u)" -eq 0 ] || kv_skip "mounting the small volume needs root"
# The volume lives in a mount namespace of this test's own, gone with it.
if [ -z "${KV_HISTORY_FULL_NS:-}" ]; then
  KV_HISTORY_FULL_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$KV_SCRATCH
mkdir "$s/run" "$s/full"
mount -t tmpfs -o size=1m kvdb-history-full "$s/full"
trap 'umount "$s/full"; rm -rf "$s"' EXIT
hist="$s/full/history.sqlite"
quick=(-q -s 64 -t seq1m-q1t1:read -d 1)
"$bin" "${quick[@]}" --history-file "$hist" -o "$s/one.json" "$s/run" >/dev/null || kv_fail "the first run"
"$bin" "${quick[@]}" --history-file "$hist" -o "$s/two.json" "$s/run" >/dev/null || kv_fail "the second run"
"$bin" delete 2 --history-file "$hist" >/dev/null || kv_fail "the delete that makes room for an import"

leave_free() {  # KiB
  rm -f "$s/full/fill"
  local avail
  avail=$(($(stat -f -c '%a * %S' "$s/full")))
  fallocate -l $((avail - $1 * 1024)) "$s/full/fill"
}
stored() { "$bin" history --history-file "$hist" | grep -Ec '^ +[0-9]+  ' || true; }

# With a few KiB the opening itself fails; with more, the commit of what was written.
for case in "16 run" "16 import" "16 delete" "16 prune" "16 gate" "0 run" "64 run"; do
  free=${case% *} command=${case#* }
  leave_free "$free"
  case $command in
    run) args=("${quick[@]}" "$s/run") ;;
    import) args=(import "$s/two.json") ;;
    delete) args=(delete 1) ;;
    prune) args=(prune --keep-days 0) ;;
    gate) args=(gate "$s/run" --baseline 1 -q) ;;
  esac
  rc=0
  "$bin" "${args[@]}" --history-file "$hist" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -ne 0 ] || kv_fail "$command with $free KiB free: exit 0: $(cat "$s/err")"
  grep -Eq "history file $hist: the volume that holds it is full, [0-9]+\.[0-9] KiB free in '$s/full' \(" "$s/err" ||
    kv_fail "$command with $free KiB free does not name the full volume: $(cat "$s/err")"
  rm "$s/full/fill"
  [ "$(stored)" -eq 1 ] || kv_fail "$command with $free KiB free changed the history: $(stored) runs"
done
echo "a full history volume is named, with its free space, by run, import, delete, prune and gate"

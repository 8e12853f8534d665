#!/usr/bin/env bash
# Root's files in folders that another user can write: the user nobody plants a symbolic link, a
# FIFO or a huge sparse file where a run's --textfile, --output, export -o, fleet -o or
# gate --junit goes, in a 0777, a 1777 and a group-writable 0775 folder. Root's program neither
# follows, waits nor reads it whole, says why, and the link's target stays as it was. A writer
# killed while its write is held leaves a .part that the next write of the name removes, and a
# writer that is still alive keeps its own. A history file that another user owns or may write is
# refused.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
[ "$(id -u)" -eq 0 ] || kv_skip "not root: no other user to plant files"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
chmod 0755 "$s"
setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$s" ||
  kv_skip "the user nobody cannot reach $s"
# A group of the test's own: a gid that names no group here, so that nothing in /etc changes.
gid=61000
while getent group "$gid" >/dev/null; do gid=$((gid + 1)); done
nobody() { setpriv --reuid=nobody --regid=nogroup --groups="$gid" "$@"; }
uid_nobody=$(id -u nobody)

mkdir -m 0777 "$s/open"
mkdir -m 1777 "$s/sticky"
mkdir "$s/group" && chgrp "$gid" "$s/group" && chmod 0775 "$s/group"
folders=(open sticky group)
mkdir "$s/run"
hist="$s/history.sqlite"
quick=(-q -s 64 -t seq1m-q1t1:read -d 1)
"$bin" "${quick[@]}" --history-file "$hist" "$s/run" >/dev/null || kv_fail "the run to export failed"
printf "root's own\n" >"$s/secret"
chmod 0600 "$s/secret"
secret_was=$(stat -c '%i %a %s %Y' "$s/secret")
secret_kept() {
  [ "$(stat -c '%i %a %s %Y' "$s/secret")" = "$secret_was" ] && [ "$(cat "$s/secret")" = "root's own" ] ||
    kv_fail "$1: the link's target changed: $(stat -c '%i %a %s' "$s/secret"): $(head -c 100 "$s/secret")"
}
# Any wait on a planted FIFO would last for ever: the deadline tells a hang from an answer.
root_runs() {  # command...: sets rc, out and err
  rc=0
  timeout "$KV_HANG_SECONDS" "$@" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -ne 124 ] || kv_fail "hang: $* waited on what was planted"
}

# Planted before the command: each writer refuses it before anything is measured or written.
# command | exit code | what stderr says before the refusal (@F: the file, @D: its folder) | after
writers=(
  "run --textfile|2|kvdiskbench: --textfile '@D': "
  "run --output|2|kvdiskbench: --output '@F': "
  "export -o|1|kvdiskbench: cannot write '@F': "
  "fleet -o|1|kvdiskbench: cannot write '@F': "
  "gate --junit|2|kvdiskbench gate: --junit '@F': | (see --help)"
)
writer() {  # what, file: runs the writer as root
  local f=$2
  case $1 in
    "run --textfile") root_runs "$bin" "${quick[@]}" --no-save --textfile "$(dirname "$f")" "$s/run" ;;
    "run --output") root_runs "$bin" "${quick[@]}" --no-save --output "$f" "$s/run" ;;
    "export -o") root_runs "$bin" export 1 --format json --history-file "$hist" -o "$f" ;;
    "fleet -o") root_runs "$bin" fleet 1 --format json --history-file "$hist" -o "$f" ;;
    "gate --junit") root_runs "$bin" gate --history-file "$hist" --baseline 1 --against 1 --junit "$f" ;;
  esac
}
# kind | how nobody plants it | what the refusal says after the name
plants=(
  "link|ln -s $s/secret|'@F' is a symbolic link that another user (uid $uid_nobody) made; it is not followed"
  "FIFO|mkfifo|it belongs to another user (uid $uid_nobody); only this user's own files are written over"
  "sparse file|truncate -s 16G|it belongs to another user (uid $uid_nobody); only this user's own files are written over"
)
for folder in "${folders[@]}"; do
  for plant in "${plants[@]}"; do
    IFS='|' read -r kind how says <<<"$plant"
    for entry in "${writers[@]}"; do
      IFS='|' read -r what code prefix suffix <<<"$entry"
      case $what in
        "run --textfile") f="$s/$folder/kvdiskbench.prom" ;;
        "gate --junit") f="$s/$folder/gate.xml" ;;
        *) f="$s/$folder/out.json" ;;
      esac
      read -r -a plant_words <<<"$how"
      nobody "${plant_words[@]}" "$f"
      writer "$what" "$f"
      expected="$prefix$says$suffix"
      expected=${expected//@D/$s/$folder}
      expected=${expected//@F/$f}
      [ "$rc" -eq "$code" ] && [ "$(cat "$s/err")" = "$expected" ] ||
        kv_fail "$what over a $kind in $folder: exit $rc: $(cat "$s/err")"
      [ -s "$s/out" ] && kv_fail "$what over a $kind: output: $(head -3 "$s/out")"
      [ "$(stat -c %U "$f")" = nobody ] || kv_fail "$what over a $kind in $folder: it was replaced"
      secret_kept "$what over a $kind in $folder"
      rm -f "$f"
    done
  done
  echo "in the $(stat -c %a "$s/$folder") folder: a link, a FIFO and a 16 GiB sparse file of nobody's refused by every writer"
done

# Root's own FIFO as the textfile: the collector reads files, and reading it would wait for ever.
mkfifo "$s/group/kvdiskbench.prom"
root_runs "$bin" "${quick[@]}" --no-save --textfile "$s/group" "$s/run"
[ "$rc" -eq 2 ] && [ "$(cat "$s/err")" = "kvdiskbench: --textfile '$s/group': it is a FIFO, a device or a descriptor, not a regular file" ] ||
  kv_fail "root's own FIFO as the textfile: exit $rc: $(cat "$s/err")"
rm "$s/group/kvdiskbench.prom"

# Root's own textfile that has grown past any textfile of ours (16 GiB, sparse): refused before it
# is read, and left as it was. The program's memory is bounded so that a regression fails here
# rather than on the machine; the sanitizers need their own address space.
limit=()
[ -z "$(kv_sanitizers "$1")" ] && limit=(prlimit --as=$((2 << 30)) --)
truncate -s 16G "$s/group/kvdiskbench.prom"
root_runs ${limit[@]+"${limit[@]}"} "$bin" "${quick[@]}" --no-save --textfile "$s/group" "$s/run"
[ "$rc" -eq 1 ] && grep -q '^SEQ1M Q1T1 ' "$s/out" &&
  [ "$(cat "$s/err")" = "kvdiskbench: cannot write '$s/group/kvdiskbench.prom': the file there is 16384.0 MiB, more than the 16.0 MiB such a file may be; it was left as it was" ] ||
  kv_fail "a 16 GiB textfile: exit $rc: $(cat "$s/err")"
[ "$(stat -c %s "$s/group/kvdiskbench.prom")" = $((16 << 30)) ] || kv_fail "the 16 GiB textfile was changed"
rm "$s/group/kvdiskbench.prom"
echo "root's own FIFO as the textfile refused before the run; its 16 GiB sparse textfile after it, unread"

faultfs="$1/tests/kvdb_faultfs"
if [ ! -x "$faultfs" ]; then
  echo "no fault file system in this build: the plants during a run and the kill are skipped"
elif ! kv_faultfs_start "$faultfs" "$s"; then
  echo "the fault file system did not mount ($KV_FAULTFS_WHY): the plants during a run and the kill are skipped"
else
  mnt="$s/mnt"
  answers() { grep -c '^ok' "$s/fs.out" || true; }
  command_fs() {  # command: sends it and waits for its answer; sets held
    local seen
    seen=$(answers)
    echo "$1" >&3
    answered() { [ "$(answers)" -gt "$seen" ]; }
    kv_wait_for "an answer to '$1'" answered
    held=$(grep '^ok' "$s/fs.out" | tail -1 | cut -d' ' -f2)
  }
  is_held() { command_fs count; [ "$held" -ge 1 ]; }

  # Planted after the checks, while the run measures (its test file's filling held on the fault
  # file system): the write after the run looks again through the folder it opened.
  # kind | how nobody plants it | what the refusal says
  for plant in "link|ln -s $s/secret|'@F' is a symbolic link that another user (uid $uid_nobody) made; it is not followed" \
    "FIFO|mkfifo|it belongs to another user (uid $uid_nobody); only this user's own files are written over"; do
    IFS='|' read -r kind how says <<<"$plant"
    f="$s/group/kvdiskbench.prom"
    command_fs "write stall"
    timeout "$KV_HANG_SECONDS" "$bin" "${quick[@]}" --no-save --textfile "$s/group" "$mnt" >"$s/out" 2>"$s/err" &
    pid=$!
    kv_wait_for "the run's filling held" is_held
    read -r -a plant_words <<<"$how"
    nobody "${plant_words[@]}" "$f"
    command_fs release
    rc=0
    wait "$pid" || rc=$?
    [ "$rc" -ne 124 ] || kv_fail "hang: the run waited on a $kind planted during it"
    [ "$rc" -eq 1 ] && grep -q '^SEQ1M Q1T1 ' "$s/out" &&
      [ "$(cat "$s/err")" = "kvdiskbench: cannot write '$f': ${says//@F/$f}" ] ||
      kv_fail "a $kind planted during the run: exit $rc: $(cat "$s/err")"
    [ "$(stat -c %U "$f")" = nobody ] || kv_fail "a $kind planted during the run was replaced"
    secret_kept "a $kind planted during the run"
    rm "$f"
  done
  echo "a link and a FIFO planted during the run: refused by the write after it, the table printed"

  # Killed while its write is held: the .part stays, and the next write of the name removes it.
  hold_then_kill() {  # what, target
    command_fs "write stall"
    case $1 in
      export) "$bin" export 1 --format json --history-file "$hist" -o "$2" >/dev/null 2>&1 & ;;
      run) "$bin" "${quick[@]}" --no-save --textfile "$(dirname "$2")" "$s/run" >/dev/null 2>&1 & ;;
    esac
    local pid=$!
    disown "$pid"  # its death by SIGKILL is the point, not news
    kv_wait_for "the $1's write held" is_held
    # A request that the file system has taken is waited for even by a killed process: it ends
    # as the answer comes, before it runs another instruction of its own.
    kill -KILL "$pid"
    command_fs release
    kv_wait_gone "$pid" "the killed $1"
  }
  parts() { ls -A "$s/backing" | grep -E "^${1//./\\.}\.[0-9a-f]{8}\.part$" || true; }
  for entry in "export|$mnt/out.json" "run|$mnt/kvdiskbench.prom"; do
    IFS='|' read -r what target <<<"$entry"
    name=$(basename "$target")
    hold_then_kill "$what" "$target"
    [ "$(parts "$name" | wc -l)" -eq 1 ] ||
      kv_fail "the killed $what left no .part: $(ls -A "$s/backing")"
    # Another name's .part and a file that only looks like one are not ours to remove.
    touch "$s/backing/other.json.0badc0de.part" "$s/backing/$name.notours.part"
    case $what in
      export) "$bin" export 1 --format json --history-file "$hist" -o "$target" >/dev/null 2>"$s/err" ;;
      run) "$bin" "${quick[@]}" --no-save --textfile "$mnt" "$s/run" >/dev/null 2>"$s/err" ;;
    esac || kv_fail "the $what after the kill: $(cat "$s/err")"
    [ -z "$(parts "$name")" ] || kv_fail "the $what after the kill left: $(parts "$name")"
    [ -e "$s/backing/other.json.0badc0de.part" ] && [ -e "$s/backing/$name.notours.part" ] ||
      kv_fail "the $what removed files that are not its own: $(ls -A "$s/backing")"
    [ -s "$target" ] || kv_fail "the $what after the kill wrote nothing"
    rm "$s/backing/other.json.0badc0de.part" "$s/backing/$name.notours.part"
  done
  echo "a .part left by a writer killed mid-write: removed by the next write of the name"

  # The file is flushed before it takes the name, and the folder after: a failing first flush
  # leaves the old file, a failing second one is said although the new file is in place.
  printf 'old\n' >"$mnt/out.json"
  command_fs "fsync eio 0"
  rc=0; "$bin" export 1 --format json --history-file "$hist" -o "$mnt/out.json" 2>"$s/err" || rc=$?
  [ "$rc" -eq 1 ] && [ "$(cat "$s/err")" = "kvdiskbench: cannot write '$mnt/out.json': flushing it to the device: Input/output error" ] &&
    [ "$(cat "$mnt/out.json")" = old ] && [ -z "$(parts out.json)" ] ||
    kv_fail "a failing flush of the file: exit $rc: $(cat "$s/err"); $(ls -A "$s/backing")"
  command_fs "fsync eio 1"
  rc=0; "$bin" export 1 --format json --history-file "$hist" -o "$mnt/out.json" 2>"$s/err" || rc=$?
  [ "$rc" -eq 1 ] && [ "$(cat "$s/err")" = "kvdiskbench: cannot write '$mnt/out.json': flushing its folder to the device: Input/output error" ] &&
    grep -q '"schema"' "$mnt/out.json" && [ -z "$(parts out.json)" ] ||
    kv_fail "a failing flush of the folder: exit $rc: $(cat "$s/err"); $(ls -A "$s/backing")"
  command_fs clear
  rm "$mnt/out.json"
  echo "a failing flush of the file keeps the old one; of the folder, it is said"

  # A writer that is alive keeps its .part: the second writer of the name goes past it, and the
  # first one, once its write is answered, still takes the name.
  "$bin" fleet 1 --format json --history-file "$hist" >"$s/fleet.json"
  "$bin" export 1 --format json --history-file "$hist" >"$s/export.json"
  command_fs "write stall"
  "$bin" fleet 1 --format json --history-file "$hist" -o "$mnt/out.json" 2>"$s/err-a" &
  first=$!
  kv_wait_for "the first writer's write held" is_held
  command_fs clear
  "$bin" export 1 --format json --history-file "$hist" -o "$mnt/out.json" 2>"$s/err" ||
    kv_fail "the second writer: $(cat "$s/err")"
  cmp -s "$mnt/out.json" "$s/export.json" || kv_fail "the second writer's file is not in place"
  [ "$(parts out.json | wc -l)" -eq 1 ] || kv_fail "the live writer's .part was removed: $(ls -A "$s/backing")"
  command_fs release
  wait "$first" || kv_fail "the first writer, its .part kept: $(cat "$s/err-a")"
  cmp -s "$mnt/out.json" "$s/fleet.json" && [ -z "$(parts out.json)" ] ||
    kv_fail "the first writer did not take the name: $(ls -A "$s/backing")"
  echo "a live writer's .part: kept by the other writer of the name"
fi

# The history: another user's file, or root's that others may write, is refused before the run
# and before a read; the user's own file, whatever its mode, is used as before.
# who | the file and its owner and mode | what stderr says
nobody touch "$s/open/planted.sqlite"
chmod 0666 "$s/open/planted.sqlite"
cp "$hist" "$s/open/own.sqlite" && chmod 0666 "$s/open/own.sqlite"
nobody touch "$s/open/own.sqlite-wal"
cp "$hist" "$s/shared.sqlite" && chmod 0666 "$s/shared.sqlite"
refusals=(
  "root|$s/open/planted.sqlite|'$s/open/planted.sqlite' belongs to another user (uid $uid_nobody)"
  "root|$s/open/own.sqlite|'$s/open/own.sqlite-wal' belongs to another user (uid $uid_nobody)"
  "nobody|$s/shared.sqlite|'$s/shared.sqlite' belongs to root and others may write it (mode 0666)"
)
rule="; a history is used only when it is this user's own, or root's and writable by root alone"
for entry in "${refusals[@]}"; do
  IFS='|' read -r who file says <<<"$entry"
  as=()
  [ "$who" = nobody ] && as=(nobody)
  for command in run history; do
    rc=0
    case $command in
      run) ${as[@]+"${as[@]}"} "$bin" "${quick[@]}" --history-file "$file" "$s/open" >"$s/out" 2>"$s/err" || rc=$? ;;
      history) ${as[@]+"${as[@]}"} "$bin" history --history-file "$file" >"$s/out" 2>"$s/err" || rc=$? ;;
    esac
    [ "$rc" -ne 0 ] && grep -qF -- "$says$rule" "$s/err" && [ ! -s "$s/out" ] ||
      kv_fail "$who's $command with $file: exit $rc: $(cat "$s/out" "$s/err")"
  done
  echo "refused to $who: $says"
done
[ ! -s "$s/open/planted.sqlite" ] || kv_fail "the planted history was written"
rm "$s/open/own.sqlite-wal"
"$bin" "${quick[@]}" --history-file "$s/open/own.sqlite" "$s/run" >/dev/null 2>"$s/err" ||
  kv_fail "root's own 0666 history: $(cat "$s/err")"
echo "root's own 0666 history: used as before"

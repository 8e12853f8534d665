#!/usr/bin/env bash
# The commands over stored runs as a reader meets them: output that cannot be written is a
# failure, a file written by --output or export -o is whole or absent, a history file is read
# without write access and never created by reading, and an unusable one refuses a run with 2.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
mkdir "$s/run" "$s/h"
hist="$s/h/history.sqlite"
quick=(-q -s 64 -t seq1m-q1t1:read -d 1)
"$bin" "${quick[@]}" --history-file "$hist" "$s/run" >/dev/null || kv_fail "the first run failed"
"$bin" "${quick[@]}" --history-file "$hist" "$s/run" >/dev/null || kv_fail "the second run failed"

# Every command that prints: to a full disk and to a closed standard output.
commands=(
  "history"
  "show 1"
  "compare 1 2"
  "export 1 --format csv"
  "export 1 --format html"
  "history --help"
  "--help"
)
for entry in "${commands[@]}"; do
  read -r -a words <<<"$entry"
  for target in /dev/full closed; do
    rc=0
    if [ "$target" = closed ]; then
      "$bin" "${words[@]}" --history-file "$hist" >&- 2>"$s/err" || rc=$?
    else
      "$bin" "${words[@]}" --history-file "$hist" >"$target" 2>"$s/err" || rc=$?
    fi
    [ "$rc" -eq 1 ] || kv_fail "$entry to $target: exit $rc: $(cat "$s/err")"
    grep -Eq "could not be written|standard output is closed" "$s/err" || kv_fail "$entry to $target: $(cat "$s/err")"
  done
done
echo "output that cannot be written: exit 1 for each command"
[ "$(ls "$s/h")" = "history.sqlite" ] || kv_fail "reading left files beside the history: $(ls "$s/h")"

# A history file that does not exist is named, and reading it creates neither it nor its folders.
for entry in "history" "show 1" "export 1 --format json" "delete 1"; do
  read -r -a words <<<"$entry"
  rc=0; "$bin" "${words[@]}" --history-file "$s/typo/histroy.sqlite" >/dev/null 2>"$s/err" || rc=$?
  [ "$rc" -eq 1 ] && grep -qF "$s/typo/histroy.sqlite: no such file" "$s/err" ||
    kv_fail "$entry on a missing file: exit $rc: $(cat "$s/err")"
  [ -e "$s/typo" ] && kv_fail "$entry created $s/typo"
done
XDG_DATA_HOME="$s/fresh" "$bin" history >"$s/out" || kv_fail "history without a default file"
grep -q "^No stored runs" "$s/out" && [ ! -e "$s/fresh" ] || kv_fail "history without a default file: $(cat "$s/out")"

# The first run on a fresh HOME, under a umask that lets everybody read: the folders kvdiskbench
# makes are 0700 and the file 0600; a folder that was there (XDG_DATA_HOME) and a file whose
# owner opened it up keep their modes.
mkdir -m 0755 "$s/home" "$s/xdg"
modes() { (cd "$1" && stat -c '%a %n' "${@:2}"); }
(umask 022 && env -u XDG_DATA_HOME HOME="$s/home" "$bin" "${quick[@]}" "$s/run" >/dev/null) ||
  kv_fail "the first run on a fresh HOME"
[ "$(modes "$s/home" . .local .local/share .local/share/kvdiskbench .local/share/kvdiskbench/history.sqlite)" = \
  "755 .
700 .local
700 .local/share
700 .local/share/kvdiskbench
600 .local/share/kvdiskbench/history.sqlite" ] ||
  kv_fail "a fresh HOME: $(modes "$s/home" . .local .local/share .local/share/kvdiskbench .local/share/kvdiskbench/*)"
(umask 022 && XDG_DATA_HOME="$s/xdg" "$bin" "${quick[@]}" "$s/run" >/dev/null) || kv_fail "a run into XDG_DATA_HOME"
chmod 0644 "$s/xdg/kvdiskbench/history.sqlite"
(umask 077 && XDG_DATA_HOME="$s/xdg" "$bin" "${quick[@]}" "$s/run" >/dev/null) || kv_fail "a second run there"
[ "$(modes "$s/xdg" . kvdiskbench kvdiskbench/history.sqlite)" = "755 .
700 kvdiskbench
644 kvdiskbench/history.sqlite" ] || kv_fail "XDG_DATA_HOME: $(modes "$s/xdg" . kvdiskbench kvdiskbench/*)"
[ "$("$bin" history --history-file "$s/xdg/kvdiskbench/history.sqlite" | grep -cE '^ +[0-9]+  ')" -eq 2 ] ||
  kv_fail "the two runs in XDG_DATA_HOME were not both kept"
echo "a new history is this user's alone; what existed keeps its mode"

# Refused command lines: exit 2 and one line in the tool's own words, never the parser's.
refusals=(
  "show 1 2|show: takes one run id, as 'kvdiskbench history' lists it"
  "compare 1|compare: takes two run ids"
  "export|export: takes one run id"
  "show x|'x' is not a run id"
  "history --bogus|history: unknown option '--bogus'"
  "history extra|history: 'extra' is one too many"
  "fleet --bogus|fleet: unknown option '--bogus'"
  "fleet x|'x' is not a run id, as 'kvdiskbench history' lists them"
  "import --bogus $s/run|import: unknown option '--bogus'"
)
for entry in "${refusals[@]}"; do
  read -r -a words <<<"${entry%%|*}"
  rc=0; "$bin" "${words[@]}" --history-file "$hist" >/dev/null 2>"$s/err" || rc=$?
  [ "$rc" -eq 2 ] && [ "$(wc -l <"$s/err")" -eq 1 ] && grep -qF -- "${entry#*|}" "$s/err" ||
    kv_fail "${entry%%|*}: exit $rc: $(cat "$s/err")"
  grep -Eq "required but|not expected|\) \(" "$s/err" && kv_fail "${entry%%|*}: $(cat "$s/err")"
done

# A run refused for its history file exits 2, as every refusal before starting does.
printf 'somebody else%.0s\n' $(seq 400) >"$s/notes.sqlite"
rc=0; "$bin" "${quick[@]}" --history-file "$s/notes.sqlite" "$s/run" >/dev/null 2>"$s/err" || rc=$?
[ "$rc" -eq 2 ] || kv_fail "a run with an unusable history: exit $rc: $(cat "$s/err")"
[ "$(wc -l <"$s/err")" -eq 1 ] || kv_fail "the refusal is not one line: $(cat "$s/err")"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: read-only volumes, another user and a full volume skipped"
  exit 0
fi
cleanup() {
  umount "$s/ro" 2>/dev/null || true
  umount "$s/full" 2>/dev/null || true
  umount "$s/memory" 2>/dev/null || true
  rm -rf "$KV_SCRATCH"
}
trap cleanup EXIT

# Read-only: a bind mount, and another user reading a 0644 file in a folder it cannot write.
expected=$("$bin" show 2 --history-file "$hist") || kv_fail "show 2"
mkdir "$s/ro"
mount --bind -o ro "$s/h" "$s/ro"
mount -o remount,bind,ro "$s/ro"
for entry in "history" "show 2" "compare 1 2" "export 2 --format json"; do
  read -r -a words <<<"$entry"
  "$bin" "${words[@]}" --history-file "$s/ro/history.sqlite" >"$s/out" 2>"$s/err" ||
    kv_fail "$entry on a read-only mount: $(cat "$s/err")"
done
[ "$("$bin" show 2 --history-file "$s/ro/history.sqlite")" = "$expected" ] || kv_fail "show 2 read-only differs"
rc=0; "$bin" delete 1 --history-file "$s/ro/history.sqlite" >/dev/null 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "delete on a read-only mount: exit $rc"
chmod 0755 "$s" "$s/h" && chmod 0644 "$hist"
for entry in "history" "show 2" "export 1 --format csv"; do
  read -r -a words <<<"$entry"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin" "${words[@]}" --history-file "$hist" \
    >"$s/out" 2>"$s/err" || kv_fail "$entry as nobody: $(cat "$s/err")"
done
echo "history read on a read-only mount and by another user"

# A user without a home that can be written runs all the same: the run is measured and printed,
# and it is said before it starts that it is not kept, and how to keep it.
mkdir -m 0777 "$s/nobody-run"
rc=0
setpriv --reuid=nobody --regid=nogroup --clear-groups env -u XDG_DATA_HOME HOME=/nonexistent \
  "$bin" "${quick[@]}" "$s/nobody-run" >"$s/out" 2>"$s/err" </dev/null || rc=$?
[ "$rc" -eq 0 ] || kv_fail "a run as nobody without a home: exit $rc: $(cat "$s/err")"
grep -q '^SEQ1M Q1T1 ' "$s/out" || kv_fail "a run as nobody without a home printed no table: $(cat "$s/out")"
grep -qF "warning: this run will not be kept in the history: " "$s/err" &&
  grep -qF "/nonexistent/" "$s/err" && grep -qF "to keep it, give --history-file FILE" "$s/err" ||
  kv_fail "a run as nobody without a home: $(cat "$s/err")"
[ -e /nonexistent ] && kv_fail "a run as nobody made /nonexistent"
echo "a user without a writable home measures, told that the run is not kept"

# A full volume: the file is whole or absent, and one that was there is left as it was.
mkdir "$s/full"
mount -t tmpfs -o size=256k kvdb-full "$s/full"
echo "the earlier picture" >"$s/full/run.html"
head -c 4096 /dev/zero >"$s/full/fill" 2>/dev/null || true
dd if=/dev/zero of="$s/full/fill" bs=4k 2>/dev/null || true
for how in export run; do
  rc=0
  if [ "$how" = export ]; then
    "$bin" export 1 --history-file "$hist" -o "$s/full/run.html" 2>"$s/err" || rc=$?
  else
    "$bin" "${quick[@]}" --no-save --output "$s/full/run.html" "$s/run" >/dev/null 2>"$s/err" || rc=$?
  fi
  [ "$rc" -eq 1 ] || kv_fail "$how to a full volume: exit $rc: $(cat "$s/err")"
  grep -q "No space left on device" "$s/err" || kv_fail "$how to a full volume: $(cat "$s/err")"
  [ "$(cat "$s/full/run.html")" = "the earlier picture" ] || kv_fail "$how changed the file that was there"
  [ "$(ls "$s/full")" = "fill"$'\n'"run.html" ] || kv_fail "$how left: $(ls "$s/full")"
done
rm "$s/full/fill"
"$bin" export 1 --history-file "$hist" -o "$s/full/run.html" || kv_fail "export once there is room"
grep -q '</html>' "$s/full/run.html" || kv_fail "the export is not whole"
echo "a full volume leaves the file as it was"

# A run on a memory file system: the history's Device column says so in a word.
mkdir "$s/memory"
mount -t tmpfs -o size=128m kvdb-memory "$s/memory"
if "$bin" "${quick[@]}" --history-file "$s/memory.sqlite" "$s/memory" >/dev/null 2>"$s/err"; then
  COLUMNS=120 "$bin" history --history-file "$s/memory.sqlite" >"$s/out"
  grep -Eq '^ +1  [0-9-]+ [0-9:]+ .* memory \(tmpfs\) +tmpfs ' "$s/out" ||
    kv_fail "the Device of a tmpfs run: $(cat "$s/out")"
  echo "a memory file system's run is listed as memory (tmpfs)"
else
  echo "this kernel's tmpfs refuses unbuffered I/O: the memory file system's listing is left out"
fi
umount "$s/memory"

#!/usr/bin/env bash
# What a finished run writes and how it ends: the header names the directory as an absolute path,
# a result that cannot be written is a failure, a chosen test without a measurement is a failure,
# and a RAM-backed directory is named as such.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
run=(-s 64 -d 1 -t seq1m-q1t1:read)

(cd "$s" && "$bin" -q "${run[@]}" .) >"$s/table" || kv_fail "run in '.' failed"
head -1 "$s/table" | grep -qxF "Directory $s, test file 64 MiB, 1 s per test" ||
  kv_fail "header for '.': $(head -1 "$s/table")"

# output option | where stdout goes | what stderr must say
cases=(
  "|/dev/full|the result could not be written: No space left on device"
  "--json|/dev/full|the result could not be written: No space left on device"
  "--json|closed|standard output is closed: the result could not be written"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r json target expected <<<"$entry"
  rc=0
  if [ "$target" = closed ]; then
    "$bin" -q ${json:+"$json"} "${run[@]}" "$s" >&- 2>"$s/err" || rc=$?
  else
    "$bin" -q ${json:+"$json"} "${run[@]}" "$s" >"$target" 2>"$s/err" || rc=$?
  fi
  [ "$rc" -eq 1 ] || kv_fail "${json:-table} to $target: exit code $rc, not 1"
  grep -qF "kvdiskbench: $expected" "$s/err" || kv_fail "${json:-table} to $target: $(cat "$s/err")"
  [ -e "$s/kvdiskbench.tmp" ] && kv_fail "${json:-table} to $target: the test file was left"
  echo "${json:-table} to $target: exit code 1, $(cat "$s/err")"
done

# Requests that never come back (a seccomp filter hides every AIO completion): the session
# finishes, but the chosen tests have no figures.
cc -O -Wall -o "$s/refuse_syscalls" "$2/tests/support/refuse_syscalls.c"
rc=0
"$s/refuse_syscalls" silent "$bin" -q -s 64 -d 1 -t seq1m-q1t1:read,rnd4k-q1t1:write "$s" \
  >"$s/table" 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "no measurement: exit code $rc, not 1: $(cat "$s/err")"
expected="kvdiskbench: no measurement for SEQ1M Q1T1 Read: no request completed in its 1 s
kvdiskbench: no measurement for RND4K Q1T1 Write: no request completed in its 1 s"
[ "$(cat "$s/err")" = "$expected" ] || kv_fail "no measurement: $(cat "$s/err")"
grep -Eq '^SEQ1M Q1T1 +- +- +- +- +- +-$' "$s/table" || kv_fail "no measurement: table $(cat "$s/table")"
echo "chosen tests without a measurement: exit code 1, each named"

if [ "$(id -u)" -eq 0 ]; then
  mkdir "$s/ram" "$s/dev"
  trap 'umount "$s/ram" "$s/dev" 2>/dev/null || true; rm -rf "$s"' EXIT
  mount -t tmpfs -o size=100m kvdb-ram "$s/ram"
  # devtmpfs is one instance however often it is mounted: the run goes into a folder of its own.
  mount -t devtmpfs kvdb-dev "$s/dev"
  mkdir "$s/dev/kvdb-run-$$"
  trap 'rm -rf "$s/dev/kvdb-run-$$"; umount "$s/ram" "$s/dev" 2>/dev/null || true; rm -rf "$s"' EXIT
  for dir in "$s/ram" "$s/dev/kvdb-run-$$"; do
    "$bin" -q "${run[@]}" "$dir" >"$s/table" 2>"$s/err" || kv_fail "run on $dir: $(cat "$s/err")"
    grep -qE '^warning \[memory_fs\]: The directory is on (tmpfs|devtmpfs), a RAM-backed file system: these figures measure memory' "$s/table" ||
      kv_fail "no word of memory on $dir: $(cat "$s/table")"
  done
  grep -q "RAM-backed" <(cd "$s" && "$bin" -q "${run[@]}" .) && kv_fail "a disk called RAM-backed"
  echo "tmpfs and devtmpfs are named as memory"
fi

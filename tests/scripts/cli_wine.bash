#!/usr/bin/env bash
# kvdiskbench.exe under Wine, run by the Windows build's CTest with the build tree, the source
# tree and the Wine program: version, a refusal, a short real run into a directory whose name is
# not ASCII, and directories refused before the start.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")

[ "$("${exe[@]}" --version | tr -d '\r')" = "kvdiskbench (kelvoran-diskbench) 1.0.0" ] || kv_fail "--version"

rc=0
"${exe[@]}" -s 63 . >out 2>err || rc=$?
[ "$rc" -eq 2 ] || kv_fail "-s 63: exit code $rc, not 2"
grep -qF -- "--size" err || kv_fail "-s 63: $(cat err)"

# Arguments reach the library as UTF-8 whatever the ANSI code page would make of them.
dir="wd-ж-ü"
mkdir "$dir"
"${exe[@]}" -q --json -s 64 -t seq1m-q1t1:read -d 1 "$dir" >json 2>err || kv_fail "run: $(cat err)"
python3 - json "$dir" <<'PY' || kv_fail "JSON report: $(cat json)"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
assert report["state"] == 3 and report["dir"] == sys.argv[2], report
row = report["results"][1]
assert row["test"] == "SEQ1M Q1T1" and row["read_done"] == 1 and row["read_mbps"] > 0, row
PY
[ -e "$dir/kvdiskbench.tmp" ] && kv_fail "the test file was left behind"
"${exe[@]}" -s 64 -t seq1m-q1t1:read -d 1 "$dir" >table 2>err || kv_fail "table run: $(cat err)"
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} +[0-9]+ +[0-9.]+ +- +- +-' table || kv_fail "table: $(cat table)"
grep -q $'\x1b' table && kv_fail "escape sequences in a table that is not on a console"

# Refused before anything starts, with the cause named and nothing created.
touch regfile
mkdir -p planted/kvdiskbench.tmp
# directory | what stderr must say
cases=(
  "no-such-dir|no such directory: 'no-such-dir'"
  "regfile|not a directory: 'regfile' is a file"
  "planted|kvdiskbench.tmp' is a directory, not a regular file"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r where expected <<<"$entry"
  rc=0
  "${exe[@]}" -q -s 64 -d 1 "$where" >out 2>err || rc=$?
  [ "$rc" -eq 2 ] || kv_fail "$where: exit code $rc, not 2: $(cat err)"
  grep -qF "$expected" err || kv_fail "$where: $(cat err)"
done
[ "$(find planted -mindepth 1 -maxdepth 1 | wc -l)" -eq 1 ] || kv_fail "a refused run created a file"
cat table

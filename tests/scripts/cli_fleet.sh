#!/usr/bin/env bash
# Records of real runs, labelled as a fleet's hosts, imported from a results folder into a history
# twice (stored once), a damaged record named and skipped, and the fleet report in every format.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
dir="$KV_SCRATCH/run"
mkdir -p "$dir"
hist="$KV_SCRATCH/h/history.sqlite"
export XDG_DATA_HOME="$KV_SCRATCH/xdg"
results="$KV_SCRATCH/results"

for host in node-a node-b node-c node-d; do
  mkdir -p "$results/$host"
  "$bin" -q -s 64 -t rnd4k-q1t1:read -d 1 --no-save --label "$host" --format record "$dir" \
    >"$results/$host/run.json" || kv_fail "run on $host failed"
done
[ ! -e "$XDG_DATA_HOME/kvdiskbench/history.sqlite" ] || kv_fail "--no-save kept the run"
head -c 300 "$results/node-a/run.json" >"$results/node-a/cut.json"

rc=0; "$bin" import --history-file "$hist" "$results" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "import with a damaged record: exit $rc, not 1"
grep -q "cut.json: skipped:" "$KV_SCRATCH/err" || kv_fail "the damaged record is not named: $(cat "$KV_SCRATCH/err")"
grep -q "^Imported 4 runs, 0 stored already, 1 file skipped" "$KV_SCRATCH/out" ||
  kv_fail "first import: $(cat "$KV_SCRATCH/out")"
rm "$results/node-a/cut.json"
"$bin" import --history-file "$hist" "$results" >"$KV_SCRATCH/out" || kv_fail "second import failed"
grep -q "^Imported 0 runs, 4 stored already, 0 files skipped" "$KV_SCRATCH/out" ||
  kv_fail "second import: $(cat "$KV_SCRATCH/out")"
[ "$("$bin" history --history-file "$hist" | grep -c ' node-')" -eq 4 ] || kv_fail "history does not list four hosts"
"$bin" show 1 --history-file "$hist" | grep -Eq "^Label +node-" || kv_fail "show names no label"

# The latest import is the default set.
"$bin" fleet --history-file "$hist" >"$KV_SCRATCH/fleet.txt" || kv_fail "fleet failed"
for host in node-a node-b node-c node-d; do
  grep -q "^$host " "$KV_SCRATCH/fleet.txt" || kv_fail "fleet has no row for $host: $(cat "$KV_SCRATCH/fleet.txt")"
done
grep -q "^fleet median" "$KV_SCRATCH/fleet.txt" || kv_fail "fleet has no median row"
"$bin" fleet --history-file "$hist" --name 'node-[ab]' --format json | python3 -c '
import json, sys
report = json.load(sys.stdin)
names = sorted(h["name"] for h in report["hosts"])
assert names == ["node-a", "node-b"], names
assert report["tests"][0]["test"] == "rnd4k-q1t1:read" and report["tests"][0]["hosts"] == 2, report["tests"]
' || kv_fail "fleet --name --format json"
"$bin" fleet 1 2 3 --history-file "$hist" -o "$KV_SCRATCH/fleet.svg" || kv_fail "fleet -o svg"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$KV_SCRATCH/fleet.svg" ||
  kv_fail "the fleet picture is not XML"
"$bin" fleet --since 2000-01-01 --history-file "$hist" --format csv | grep -c ',"rnd4k-q1t1:read",' |
  grep -qx 5 || kv_fail "csv has not four hosts and the median"
"$bin" fleet --history-file "$hist" --format markdown | grep -q '^| node-c |' || kv_fail "markdown row"
"$bin" fleet --history-file "$hist" --format html | grep -q '<svg' || kv_fail "html without its picture"

rc=0; "$bin" fleet 99 --history-file "$hist" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "no run with id 99" "$KV_SCRATCH/err" || kv_fail "fleet of a missing id: $rc"
rc=0; "$bin" fleet --since yesterday --history-file "$hist" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || kv_fail "a bad --since: exit $rc, not 2"
rc=0; "$bin" import --history-file "$hist" "$KV_SCRATCH/none" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "none: skipped: no such file or directory" "$KV_SCRATCH/err" || kv_fail "import of a missing path"
echo "fleet commands: ok"

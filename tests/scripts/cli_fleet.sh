#!/usr/bin/env bash
# Records of real runs, labelled as a fleet's hosts, imported from a results folder into a history
# twice (stored once), a damaged record named and skipped, and the fleet report in every format;
# then a round with its manifest, hostile manifests, and the table in a narrow terminal.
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
grep -q '^| node-c\( \\\[S1\\\]\)\? | 20' <<<"$("$bin" fleet --history-file "$hist" --format markdown)" ||
  kv_fail "markdown row: $("$bin" fleet --history-file "$hist" --format markdown)"
grep -q '<svg' <<<"$("$bin" fleet --history-file "$hist" --format html)" || kv_fail "html without its picture"

rc=0; "$bin" fleet 99 --history-file "$hist" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "no run with id 99" "$KV_SCRATCH/err" || kv_fail "fleet of a missing id: $rc"
rc=0; "$bin" fleet --since yesterday --history-file "$hist" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || kv_fail "a bad --since: exit $rc, not 2"
rc=0; "$bin" import --history-file "$hist" "$KV_SCRATCH/none" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "none: skipped: no such file or directory" "$KV_SCRATCH/err" || kv_fail "import of a missing path"
# A round as the playbook leaves it: runs given --round, and the controller's manifest beside them.
id=20261226T064500Z
round="$KV_SCRATCH/round"
for host in r-a r-b r-c; do
  mkdir -p "$round/$host"
  "$bin" -q -s 64 -t rnd4k-q1t1:read -d 1 --no-save --label "$host" --round "$id" --format record \
    "$dir" >"$round/$host/run.json" || kv_fail "run on $host failed"
done
cat >"$round/kvdiskbench-round.json" <<EOF
{"kind": "kvdiskbench-round", "round": "$id", "started_utc": "2026-12-26T06:45:00Z", "hosts": [
 {"name": "r-a", "state": "measured", "why": ""}, {"name": "r-b", "state": "measured", "why": ""},
 {"name": "r-c", "state": "measured", "why": ""}, {"name": "r-f", "state": "measured", "why": ""},
 {"name": "r-d", "state": "unreachable", "why": "Failed to connect to the host via ssh"},
 {"name": "<script>alert(1)</script>", "state": "refused", "why": "<img src=x onerror=alert(2)>"}]}
EOF
"$bin" import --history-file "$hist" "$round" >"$KV_SCRATCH/out" || kv_fail "import of a round failed"
grep -q "^Imported 3 runs" "$KV_SCRATCH/out" && grep -q "^Round $id: 6 hosts, 2 not measured" "$KV_SCRATCH/out" ||
  kv_fail "import of a round: $(cat "$KV_SCRATCH/out")"
# An import without a round afterwards does not displace the round.
"$bin" import --history-file "$hist" "$results/node-a" >/dev/null || kv_fail "import of node-a again"
"$bin" fleet --history-file "$hist" >"$KV_SCRATCH/fleet.txt" || kv_fail "fleet of the round"
grep -q "^Round $id, started 2026-12-26 06:45:00 UTC: 3 of 6 hosts with a result" "$KV_SCRATCH/fleet.txt" &&
  ! grep -q "^node-" "$KV_SCRATCH/fleet.txt" &&
  grep -Eq "^r-b( \[S1\])? +20[0-9-]+ [0-9:]{5} " "$KV_SCRATCH/fleet.txt" &&
  grep -q "^  r-d: unreachable: Failed to connect to the host via ssh$" "$KV_SCRATCH/fleet.txt" &&
  grep -q "^  r-f: measured: measured, but no record of it was imported$" "$KV_SCRATCH/fleet.txt" ||
  kv_fail "the default fleet is not the round: $(cat "$KV_SCRATCH/fleet.txt")"
"$bin" fleet --history-file "$hist" --format json | python3 -c '
import json, sys
r = json.load(sys.stdin)
assert r["round"] == sys.argv[1], r["round"]
assert sorted(m["name"] for m in r["missing"]) == ["<script>alert(1)</script>", "r-d", "r-f"], r["missing"]
for h in r["hosts"]:
    assert h["round"] == sys.argv[1] and h["started_utc"].startswith("20"), h
    cell = h["tests"][0]
    assert cell["iops"] > 0 and cell["lat_us"] > 0, cell
' "$id" || kv_fail "fleet json of the round"
"$bin" fleet --history-file "$hist" --format html >"$KV_SCRATCH/fleet.html" || kv_fail "fleet html"
! grep -q "<script>\|<img" "$KV_SCRATCH/fleet.html" &&
  grep -q "&lt;script&gt;alert(1)&lt;/script&gt;: refused" "$KV_SCRATCH/fleet.html" ||
  kv_fail "a manifest's markup reaches the page as markup"
"$bin" fleet --history-file "$hist" --format markdown >"$KV_SCRATCH/fleet.md" || kv_fail "fleet markdown"
grep -q '^- &lt;script&gt;alert(1)&lt;/script&gt;: refused' "$KV_SCRATCH/fleet.md" ||
  kv_fail "a manifest's markup in markdown: $(cat "$KV_SCRATCH/fleet.md")"
grep -q "^node-a" <<<"$("$bin" fleet --last-import --history-file "$hist")" || kv_fail "--last-import"
"$bin" fleet --round "$id" --name 'r-[ab]' --history-file "$hist" >"$KV_SCRATCH/fleet.txt" &&
  [ "$(grep -c '^r-' "$KV_SCRATCH/fleet.txt")" -eq 2 ] || kv_fail "--round with --name"
rc=0; "$bin" fleet --round 'bad/id' --history-file "$hist" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || kv_fail "a bad --round: exit $rc, not 2"
rc=0; "$bin" fleet --round nosuch --history-file "$hist" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "no stored run or manifest of round nosuch" "$KV_SCRATCH/err" ||
  kv_fail "fleet of an unknown round: $rc"

# No value label crosses its panel's median line.
"$bin" fleet --history-file "$hist" --since 2000-01-01 --format svg | python3 -c '
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.stdin)
labels, panels = [], 0
for node in doc.documentElement.childNodes:
    if node.nodeType != node.ELEMENT_NODE:
        continue
    if node.tagName == "text" and node.getAttribute("class") == "value":
        labels.append(float(node.getAttribute("x")))
    if node.tagName == "line" and node.getAttribute("class") == "median":
        x = float(node.getAttribute("x1"))
        assert len(labels) > 4 and all(at > x for at in labels), (x, labels)
        labels, panels = [], panels + 1
assert panels == 1, panels
' || kv_fail "a value label crosses the median line"

# A manifest that is not one is named and skipped; the record beside it is imported.
for bad in '{"kind": "kvdiskbench-run", "round": "r2", "started_utc": "2026-12-26T06:45:00Z", "hosts": []}' \
  '{"kind": "kvdiskbench-round", "round": "r2", "started_utc": "2026-12-26T06:45:00Z", "hosts": [{"name": "h\u001b[2J", "state": "measured"}]}' \
  '{"kind": "kvdiskbench-round", "round": "r2", "started_utc": "2026-12-26T06:45:00Z", "hosts": [{"name": "h", "state": "lost"}]}'; do
  rm -rf "$KV_SCRATCH/bad" && mkdir -p "$KV_SCRATCH/bad/r-a"
  printf '%s' "$bad" >"$KV_SCRATCH/bad/kvdiskbench-round.json"
  python3 -c 'import json, sys, uuid; r = json.load(open(sys.argv[1])); r["uid"] = uuid.uuid4().hex; print(json.dumps(r))' \
    "$round/r-a/run.json" >"$KV_SCRATCH/bad/r-a/run.json"
  rc=0; "$bin" import --history-file "$hist" "$KV_SCRATCH/bad" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" || rc=$?
  [ "$rc" -eq 1 ] && grep -q "kvdiskbench-round.json: skipped: \(kind\|hosts\[0\]\)" "$KV_SCRATCH/err" &&
    grep -q "^Imported 1 run, 0 stored already, 1 file skipped" "$KV_SCRATCH/out" ||
    kv_fail "a bad manifest ($bad): exit $rc: $(cat "$KV_SCRATCH/err" "$KV_SCRATCH/out")"
done
python3 -c '
import json, sys
hosts = [{"name": "h%d" % i, "state": "measured", "why": ""} for i in range(100001)]
json.dump({"kind": "kvdiskbench-round", "round": "r3", "started_utc": "2026-12-26T06:45:00Z", "hosts": hosts}, sys.stdout)
' >"$KV_SCRATCH/bad/kvdiskbench-round.json"
rc=0; "$bin" import --history-file "$hist" "$KV_SCRATCH/bad/kvdiskbench-round.json" >/dev/null 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "skipped: hosts: 100001 hosts, more than 100000" "$KV_SCRATCH/err" ||
  kv_fail "a huge manifest: $rc: $(cat "$KV_SCRATCH/err")"

# A host whose directory is a memory file system is marked, as a single run's table marks it.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/kvdb-fleet-XXXXXX)
  trap 'rm -rf "$KV_SCRATCH" "$shm"' EXIT
  mkdir -p "$KV_SCRATCH/ram"
  "$bin" -q -s 64 -t rnd4k-q1t1:read -d 1 --no-save --label ram-host --format record "$shm" \
    >"$KV_SCRATCH/ram/run.json" || kv_fail "run on /dev/shm failed"
  "$bin" import --history-file "$hist" "$KV_SCRATCH/ram" >/dev/null || kv_fail "import of ram-host"
  "$bin" fleet --name 'ram-*' --history-file "$hist" >"$KV_SCRATCH/fleet.txt" || kv_fail "fleet of ram-host"
  grep -q "^ram-host (RAM) " "$KV_SCRATCH/fleet.txt" &&
    grep -q "^(RAM): the directory is on a RAM-backed file system: these figures measure memory.$" "$KV_SCRATCH/fleet.txt" ||
    kv_fail "ram-host is not marked: $(cat "$KV_SCRATCH/fleet.txt")"
  grep -q '"memory_fs": true' <<<"$("$bin" fleet --name 'ram-*' --history-file "$hist" --format json)" ||
    kv_fail "ram-host is not marked in json"
  grep -q "(RAM)" <<<"$("$bin" fleet --name 'node-*' --history-file "$hist")" && kv_fail "a disk marked as memory"
  memory_checked=1
fi

# In a terminal the table fits its width, as the history's does.
command -v script >/dev/null || kv_skip "script (bsdutils) is missing for the terminal check"
script -q -e -c "stty cols 100 rows 40; $(printf '%q ' "$bin" fleet --since 2000-01-01 --history-file "$hist")" \
  /dev/null </dev/null >"$KV_SCRATCH/tty.txt" || kv_fail "fleet in a terminal failed"
python3 -c '
import sys
lines = open(sys.argv[1], encoding="utf-8").read().replace("\r", "").split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("Host"))
end = next(i for i, l in enumerate(lines) if l.startswith("fleet median"))
table = lines[start:end + 1]
assert len(table) > 5 and all(len(l) <= 100 for l in table), [len(l) for l in table]
assert any(l.startswith("Left out for the terminal") for l in lines) or len(lines[start]) > 60
' "$KV_SCRATCH/tty.txt" || kv_fail "the table is wider than the terminal: $(cat "$KV_SCRATCH/tty.txt")"
[ -n "${memory_checked:-}" ] || kv_skip "/dev/shm is not tmpfs: a memory file system was not tried"
echo "fleet commands: ok"

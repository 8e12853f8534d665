#!/usr/bin/env bash
# kvdiskbench.exe's record under Wine: two passes written as the record and as the picture, and
# the history commands saying that this build keeps none.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")
mkdir run

"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 -n 2 --format record --output run.svg run >record.json 2>err ||
  kv_fail "record run: $(cat err)"
python3 - record.json run.svg <<'PY' || kv_fail "record: $(cat record.json)"
import json, sys, xml.etree.ElementTree as ET
record = json.load(open(sys.argv[1], encoding="utf-8"))
assert record["outcome"] == "done" and len(record["passes"]) == 2, record["outcome"]
volume = record["volume"]
assert volume["dir_resolved"].endswith("\\run") and volume["dir_resolved"][1:3] == ":\\", volume
assert volume["fs_type"] and volume["total_bytes"] > 0, volume
assert record["host"]["os"].startswith("Windows "), record["host"]
best = record["summary"][0]["mbps"]["best"]
assert best == max(p["results"][1]["read_mbps"] for p in record["passes"]), record["summary"]
svg = ET.parse(sys.argv[2]).getroot()
bars = [r for r in svg.iter("{http://www.w3.org/2000/svg}rect") if r.get("class") == "bar"]
assert [b.get("data-test") for b in bars] == ["seq1m-q1t1:read"], bars
assert abs(float(bars[0].get("data-mbps")) - best) < 0.006
PY
[ -e run/kvdiskbench.tmp ] && kv_fail "the test file was left behind"

rc=0
"${exe[@]}" history >out 2>err || rc=$?
[ "$rc" -eq 1 ] || kv_fail "history: exit code $rc, not 1"
grep -qF "keeps no history" err || kv_fail "history: $(cat err)"
echo "record and picture under Wine checked; no history in this build"

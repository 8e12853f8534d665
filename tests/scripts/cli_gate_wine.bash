#!/usr/bin/env bash
# The gate in kvdiskbench.exe under Wine: the record's fingerprint names Windows, a run judged
# against itself passes, a doubled baseline fails with a JUnit failure per figure, and gate DIR
# measures with the baseline's settings.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")
mkdir run
"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --history-file h.sqlite -o real.json run >/dev/null \
  2>err || kv_fail "run: $(cat err)"
python3 - <<'PY' || kv_fail "fingerprint: $(head -c 2000 real.json)"
import json, copy
rec = json.load(open("real.json", encoding="utf-8"))
f = rec["fingerprint"]
assert f["os"].startswith("Windows ") and len(f["digest"]) == 16, f
assert f["size_mb"] == 64 and f["duration_s"] == 1, f
double = copy.deepcopy(rec)
double["uid"] = "0" * 31 + "1"
passes = []
for text in rec["passes"]:
    p = json.loads(text) if isinstance(text, str) else text
    for row in p["results"]:
        for side in ("read", "write"):
            row[side + "_mbps"] *= 2
            row[side + "_iops"] *= 2
            row[side + "_lat_us"] /= 2
    passes.append(json.dumps(p))
double["passes"] = passes
json.dump(double, open("double.json", "w"))
PY
gate() {  # expected exit code, arguments...
  local want=$1 rc=0
  shift
  "${exe[@]}" gate --history-file h.sqlite "$@" >out 2>err || rc=$?
  [ "$rc" -eq "$want" ] || kv_fail "gate $*: exit $rc, not $want: $(cat out err)"
}
gate 0 --baseline 1 --against real.json
gate 1 --baseline double.json --against 1 --junit junit.xml
python3 -c '
import xml.etree.ElementTree as ET
cases = list(ET.parse("junit.xml").getroot().iter("testcase"))
assert len(cases) == 3 and all(c.find("failure") is not None for c in cases), len(cases)
' || kv_fail "JUnit: $(cat junit.xml)"
gate 0 run --baseline 1 --tolerance 1000 -q
# Into a file first: grep -q leaves at its first match, and a writer still writing then fails.
"${exe[@]}" history --history-file h.sqlite >list
grep -q '^ *2 ' list || kv_fail "the gate's run was not kept: $(cat list)"

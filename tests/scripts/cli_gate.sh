#!/usr/bin/env bash
# The gate on real runs: a baseline twice as fast fails each figure (exit 1, a JUnit failure per
# figure), a run against itself passes, a baseline of another file system is refused (exit 3),
# passes whose spread is wider than the tolerance do not fail, and gate DIR measures and keeps.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$KV_SCRATCH
mkdir "$s/run"
hist="$s/history.sqlite"
tests=seq1m-q8t1:read,rnd4k-q32t1:read

# One pass: no spread, so that the tolerance alone decides, whatever this machine's noise.
"$bin" -q -s 64 -t "$tests" -d 1 --history-file "$hist" -o "$s/real.json" "$s/run" >/dev/null ||
  kv_fail "the real run failed"

# Copies of the real record: its passes' figures scaled (latency inversely), with a new uid, so
# that the import stores them as runs of their own.
scaled() {  # out, factor per pass..., [fs=TYPE: without its fingerprint, of that file system]
  python3 - "$s/real.json" "$@" <<'PY'
import json, os, sys, uuid
source, out, *factors = sys.argv[1:]
rec = json.load(open(source))
drop = None
if factors and factors[-1].startswith("fs="):
    drop = factors.pop()[3:]
base = json.loads(rec["passes"][0]) if isinstance(rec["passes"][0], str) else rec["passes"][0]
passes = []
for f in map(float, factors):
    p = json.loads(json.dumps(base))
    for row in p["results"]:
        for side in ("read", "write"):
            row[side + "_mbps"] = round(row[side + "_mbps"] * f, 2)
            row[side + "_iops"] = round(row[side + "_iops"] * f, 2)
            row[side + "_lat_us"] = round(row[side + "_lat_us"] / f, 2)
    passes.append(json.dumps(p))
rec["passes"] = passes
rec["settings"]["passes"] = len(passes)
rec["samples"] = []
rec["uid"] = uuid.uuid4().hex
# As a fleet's host in a round.
rec["label"] = os.environ.get("AS_LABEL", rec["label"])
rec["round"] = os.environ.get("AS_ROUND", rec["round"])
if drop:
    # A record written before fingerprints, of another file system.
    del rec["fingerprint"]
    rec["volume"]["fs_type"] = drop
json.dump(rec, open(out, "w"))
PY
}

gate() {  # expected exit code, arguments...
  local want=$1 rc=0
  shift
  "$bin" gate --history-file "$hist" "$@" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq "$want" ] || kv_fail "gate $*: exit $rc, not $want: $(cat "$s/out" "$s/err")"
}

# The run against itself.
gate 0 --baseline 1 --against 1 --junit "$s/self.xml"
grep -q "^No regression: 6 figures judged" "$s/out" || kv_fail "self: $(cat "$s/out")"
grep -q "more than both the tolerance (10%) and the noise" "$s/out" || kv_fail "the rule is not stated"

# Twice as fast: every figure is a regression, named, with its figures in the JUnit failure.
scaled "$s/double.json" 2
"$bin" import --history-file "$hist" "$s/double.json" >/dev/null || kv_fail "import of the doubled record"
gate 1 --baseline 2 --against 1 --junit "$s/double.xml"
grep -q "^6 regressions: SEQ1M Q8T1 Read MB/s, SEQ1M Q8T1 Read IOPS, SEQ1M Q8T1 Read latency" \
  "$s/out" || kv_fail "the regressions are not named: $(cat "$s/out")"
python3 - "$s/double.xml" "$s/self.xml" <<'PY' || kv_fail "JUnit reports"
import sys, xml.etree.ElementTree as ET
double, self_ = (ET.parse(p).getroot() for p in sys.argv[1:3])
cases = list(double.iter("testcase"))
assert len(cases) == 6, len(cases)
names = {(c.get("classname"), c.get("name")) for c in cases}
assert ("kvdiskbench.gate.rnd4k-q32t1:read", "lat_us") in names, names
failures = [c.find("failure") for c in cases]
assert all(f is not None for f in failures), "a figure without its failure"
assert all("worse by" in f.get("message") and "->" in f.get("message") for f in failures), failures[0].get("message")
assert all(c.find("failure") is None for c in self_.iter("testcase")), "the self gate failed a case"
assert double.get("failures") == "6" and self_.get("failures") == "0"
PY
# The same baseline as a record file, and as Markdown and JSON.
gate 1 --baseline "$s/double.json" --against 1 --format json
python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert r["regression"] and r["regressions"] == 6, r
assert {f["verdict"] for f in r["figures"]} == {"regression"}
' "$s/out" || kv_fail "gate --format json"
gate 1 --baseline "$s/double.json" --against "$s/real.json" --format md
grep -q '^| SEQ1M Q8T1 Read | MB/s | .* | \*\*regression\*\* |$' "$s/out" || kv_fail "markdown: $(cat "$s/out")"
# Improvements never fail.
gate 0 --baseline 1 --against 2
grep -q "6 improved" "$s/out" || kv_fail "improvements not reported: $(cat "$s/out")"

# Passes spread wider than the tolerance: 17% worse than the median is within that noise; the
# same baseline without spread fails.
scaled "$s/wide.json" 0.8 1.2 1.6
scaled "$s/narrow.json" 1.2 1.2 1.2
gate 0 --baseline "$s/wide.json" --against 1
grep -q "unchanged" "$s/out" || kv_fail "wide passes: $(cat "$s/out")"
gate 1 --baseline "$s/narrow.json" --against 1

# Another file system, in a record written before fingerprints: refused, each difference named,
# unless asked.
scaled "$s/otherfs.json" 1 fs=xfs
gate 3 --baseline "$s/otherfs.json" --against 1
grep -q "file system xfs against" "$s/err" || kv_fail "no file system difference named: $(cat "$s/err")"
gate 0 --baseline "$s/otherfs.json" --against 1 --ignore-fingerprint
grep -q "Compared although the fingerprints differ" "$s/out" || kv_fail "ignored differences unsaid"
# compare names the same differences.
"$bin" import --history-file "$hist" "$s/otherfs.json" >/dev/null
grep -q "mount options" <<<"$("$bin" compare 1 3 --history-file "$hist")" ||
  kv_fail "compare does not name the fingerprint's differences"

# Missing baselines and refusals.
gate 3 --baseline 99 --against 1
gate 3 --baseline "$s/none.json" --against 1
gate 3 --baseline last:3 --against 1 --label nobody
gate 2 --baseline 1
gate 2 --baseline 1 --against 1 "$s/run"
gate 2 --baseline last:0 --against 1
gate 2 --baseline 1 --against 99
rc=0; "$bin" gate --history-file "$s/none.sqlite" --baseline 1 --against 1 2>"$s/err" || rc=$?
[ "$rc" -eq 3 ] && [ ! -e "$s/none.sqlite" ] || kv_fail "a history that does not exist: exit $rc"

# gate DIR measures with the baseline's settings and keeps the run; a tolerance this wide makes
# the verdict independent of this machine's noise.
gate 0 "$s/run" --baseline 1 --tolerance 1000 -q
"$bin" show 4 --history-file "$hist" >"$s/show" || kv_fail "the gate's run was not kept"
grep -q "64 MiB test file, 1 s per test" "$s/show" || kv_fail "not the baseline's settings: $(cat "$s/show")"
gate 0 "$s/run" --baseline last:2 -s 64 -t "$tests" -d 1 --tolerance 1000 -q --no-save --format json
python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert r["baseline"].startswith("the median of 2 stored runs"), r["baseline"]
' "$s/out" || kv_fail "last:2: $(cat "$s/out")"
[ "$("$bin" history --history-file "$hist" | grep -c '^ *[0-9]')" -eq 4 ] || kv_fail "--no-save kept the run"

# A fleet's round against an earlier one: the host whose figures halved is flagged, the one that
# stayed is not, and the exit code says so.
mkdir -p "$s/r1" "$s/r2"
AS_LABEL=node-a AS_ROUND=r1 scaled "$s/r1/a.json" 1
AS_LABEL=node-b AS_ROUND=r1 scaled "$s/r1/b.json" 1
AS_LABEL=node-a AS_ROUND=r2 scaled "$s/r2/a.json" 0.5
AS_LABEL=node-b AS_ROUND=r2 scaled "$s/r2/b.json" 1
"$bin" import --history-file "$hist" "$s/r1" >/dev/null && "$bin" import --history-file "$hist" "$s/r2" >/dev/null ||
  kv_fail "importing the rounds"
rc=0; "$bin" fleet --baseline r1 --history-file "$hist" >"$s/out" 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "fleet --baseline: exit $rc, not 1: $(cat "$s/out" "$s/err")"
grep -q "^  node-a: REGRESSED against run" "$s/out" || kv_fail "node-a not flagged: $(cat "$s/out")"
grep -q "^    SEQ1M Q8T1 Read MB/s: .* -> .*(-50.0%" "$s/out" || kv_fail "node-a's figures: $(cat "$s/out")"
grep -q "^  node-b: no regression against run" "$s/out" || kv_fail "node-b: $(cat "$s/out")"
rc=0; "$bin" fleet --baseline r0 --history-file "$hist" >"$s/out" || rc=$?
[ "$rc" -eq 0 ] && grep -q "^  node-a: no run in that round" "$s/out" || kv_fail "a round without the hosts: $rc"

# A memory file system is another fingerprint, found before anything is measured.
if "$bin" -q -s 64 -t "$tests" -d 1 --no-save /dev/shm >/dev/null 2>&1; then
  gate 3 /dev/shm --baseline 1 -q
  grep -q "file system ext4 against tmpfs\|file system .* against tmpfs" "$s/err" ||
    kv_fail "tmpfs: $(cat "$s/err")"
fi

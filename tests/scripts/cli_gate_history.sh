#!/usr/bin/env bash
# The gate with a history: a first gate that finds none measures, keeps and says so (exit 3, a
# skipped JUnit case); last:N judges against the stored runs' own noise, sees a small slowdown on
# a steady history and says when a noisy one hides it; a record whose fingerprint its fields
# contradict is refused, imported or stored; --retry measures more passes only when unsure; the
# JUnit file is read by a real consumer; fleet --baseline judges each host by its own history.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$KV_SCRATCH
mkdir "$s/run"
tests=seq1m-q8t1:read
run_args=(-s 64 -t "$tests" -d 1)
# The JUnit files are read by Debian's junitparser, as a CI system's importer reads them.
junit_python=/usr/bin/python3
"$junit_python" -c 'import junitparser' 2>/dev/null ||
  kv_skip "Debian's python3-junitparser is not installed (scripts/test.sh installs it)"

gate() {  # expected exit code, history, arguments...
  local want=$1 hist=$2 rc=0
  shift 2
  "$bin" gate --history-file "$hist" "$@" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq "$want" ] || kv_fail "gate $*: exit $rc, not $want: $(cat "$s/out" "$s/err")"
}

# A first gate on no history at all, then on one that holds no run like it: each measures, keeps
# its run and says how many more last:N wants; the JUnit file holds one skipped case.
h1="$s/first.sqlite"
gate 3 "$h1" "$s/run" --baseline last:5 --label ci -q "${run_args[@]}" --junit "$s/first.xml"
grep -qx "No baseline yet: run 1 kept; 1 of the 5 runs that last:5 wants is stored." "$s/out" ||
  kv_fail "first gate: $(cat "$s/out" "$s/err")"
gate 3 "$h1" "$s/run" --baseline last:5 --label other -q "${run_args[@]}" --format json
python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert r["no_baseline"].startswith("no baseline yet: run 2 kept; 1 of the 5"), r
assert r["figures"] == [] and not r["regression"], r
' "$s/out" || kv_fail "second label: $(cat "$s/out")"
gate 3 "$h1" "$s/run" --baseline last:3 --label md -q "${run_args[@]}" --no-save --format md
grep -q "^## kvdiskbench gate: no baseline yet" "$s/out" &&
  grep -q "^No baseline yet: the run is not kept (--no-save); 0 of the 3 runs that last:3 wants are stored\.$" "$s/out" ||
  kv_fail "no baseline, not kept: $(cat "$s/out")"
# One stored run: its passes are the baseline, by the rule of one run.
gate 0 "$h1" "$s/run" --baseline last:5 --label ci -q "${run_args[@]}" --no-save --tolerance 1000
grep -q "^Gate: the new run (not kept) of " "$s/out" || kv_fail "--no-save: $(cat "$s/out")"
grep -q "^One baseline run: only the passes" "$s/out" || kv_fail "one run's rule: $(cat "$s/out")"
grep -q "with one baseline run the gate flags slowdowns beyond 1000.0% of MB/s" "$s/out" ||
  kv_fail "what one run sees: $(cat "$s/out")"
[ "$("$bin" history --history-file "$h1" | grep -c '^ *[0-9]')" -eq 2 ] ||
  kv_fail "runs kept: $("$bin" history --history-file "$h1")"

# Records of the real run with known figures: each pass scaled (latency inversely), a new uid.
"$bin" export 1 --format json --history-file "$h1" >"$s/real.json"
scaled() {  # out, [key=value...,] factor per pass...
  python3 - "$s/real.json" "$@" <<'PY'
import json, sys, uuid
source, out, *args = sys.argv[1:]
rec = json.load(open(source))
sets = dict(a.split("=", 1) for a in args if "=" in a)
factors = [float(a) for a in args if "=" not in a]
base = rec["passes"][0]
base = json.loads(base) if isinstance(base, str) else base
passes = []
for f in factors:
    p = json.loads(json.dumps(base))
    for row in p["results"]:
        for side in ("read", "write"):
            if row[side + "_mbps"]:
                row[side + "_mbps"] = round(row[side + "_mbps"] * f, 3)
                row[side + "_iops"] = round(row[side + "_iops"] * f, 3)
                row[side + "_lat_us"] = round(row[side + "_lat_us"] / f, 3)
    passes.append(json.dumps(p))
rec.update(passes=passes, samples=[], tests=[], uid=uuid.uuid4().hex, label=sets.get("label", rec["label"]),
           round=sets.get("round", rec["round"]))
rec["settings"]["passes"] = len(passes)
if "started" in sets:
    rec["started_utc"] = sets["started"]
if "fs" in sets:  # the volume says another file system; the fingerprint, digest and all, does not
    rec["volume"]["fs_type"] = sets["fs"]
json.dump(rec, open(out, "w"))
PY
}
at() { printf '2026-12-%02dT06:00:00Z' "$1"; }

# A steady history (runs within 0.4 %) and a noisy one (runs 10 % apart) of the same setup.
h2="$s/steady.sqlite"
h3="$s/noisy.sqlite"
i=0
for f in 1.000 1.003 0.998 1.001 0.999; do
  i=$((i + 1))
  scaled "$s/steady$i.json" "started=$(at $i)" "$f" "$f" "$f"
done
i=0
for f in 1.00 1.10 0.90 1.05 0.95; do
  i=$((i + 1))
  scaled "$s/noisy$i.json" "started=$(at $i)" "$f" "$f" "$f"
done
"$bin" import --history-file "$h2" "$s"/steady?.json >/dev/null || kv_fail "importing the steady runs"
"$bin" import --history-file "$h3" "$s"/noisy?.json >/dev/null || kv_fail "importing the noisy runs"
scaled "$s/slow5.json" "started=$(at 20)" 0.95 0.951 0.949
scaled "$s/same.json" "started=$(at 20)" 1.0 1.001 0.999

gate 1 "$h2" --baseline last:5 --against "$s/slow5.json" --junit "$s/slow5.xml"
grep -q "^1 regression\|^3 regressions: SEQ1M Q8T1 Read MB/s" "$s/out" || kv_fail "5 %: $(cat "$s/out")"
grep -q "^The noise is how the medians of 5 stored runs like this one scatter" "$s/out" ||
  kv_fail "the history's rule unsaid: $(cat "$s/out")"
grep -q "false-alarm rate of 1% (one-sided" "$s/out" || kv_fail "the rate unsaid: $(cat "$s/out")"
grep -q "^SEQ1M Q8T1 Read: with this history the gate sees slowdowns beyond [0-4]\.[0-9]% of MB/s" \
  "$s/out" || kv_fail "what a steady history sees: $(cat "$s/out")"
if grep -q "too short or too noisy" "$s/out"; then kv_fail "a steady history called noisy"; fi
gate 0 "$h2" --baseline last:5 --against "$s/same.json"
# The same slowdown within a noisy history's spread: not a regression, and said so.
gate 0 "$h3" --baseline last:5 --against "$s/slow5.json" --junit "$s/noisy.xml"
grep -q "too short or too noisy to see a change of the tolerance (2%)" "$s/out" ||
  kv_fail "a noisy history's blindness unsaid: $(cat "$s/out")"
# Improvements never fail; a wider tolerance hides the 5 %; a rarer false alarm widens the bound.
scaled "$s/fast.json" "started=$(at 20)" 1.2 1.2 1.2
gate 0 "$h2" --baseline last:5 --against "$s/fast.json"
grep -q "3 improved" "$s/out" || kv_fail "improvement: $(cat "$s/out")"
gate 0 "$h2" --baseline last:5 --against "$s/slow5.json" --tolerance 6
gate 0 "$h2" --baseline last:5 --against "$s/slow5.json" --false-alarm 0.001
gate 2 "$h2" --baseline last:5 --against "$s/slow5.json" --false-alarm 0
gate 2 "$h2" --baseline last:5 --against "$s/slow5.json" --retry -1

# The JUnit files as a CI system reads them.
"$junit_python" - "$s/first.xml" "$s/slow5.xml" "$s/noisy.xml" "$(hostname)" <<'PY' || kv_fail "JUnit"
import sys
from junitparser import JUnitXml, Skipped, Failure
first, slow, noisy = (JUnitXml.fromfile(p) for p in sys.argv[1:4])
host = sys.argv[4]

def suite(xml):
    suites = list(xml)
    assert len(suites) == 1, suites
    return suites[0]

def props(s):
    return {p.name: p.value for p in s.properties()}

f = suite(first)
cases = list(f)
assert len(cases) == 1 and f.skipped == 1 and f.failures == 0, (len(cases), f.skipped)
assert isinstance(cases[0].result[0], Skipped), cases[0].result
assert cases[0].result[0].message.startswith("no baseline yet: run 1 kept; 1 of the 5 runs"), cases[0].result[0].message
assert f.timestamp and f.time is not None, (f.timestamp, f.time)
assert "No baseline yet: run 1 kept" in cases[0].system_out, cases[0].system_out
s = suite(slow)
assert s.hostname == host, s.hostname
assert len(s.timestamp) == 19 and s.timestamp[10] == "T", s.timestamp
assert s.time > 0, s.time
p = props(s)
assert p["rule_kind"] == "history" and p["false_alarm_pct"] == "1" and p["noise_runs"] == "5", p
assert "one-sided" in p["rule"], p["rule"]
assert p["noise seq1m-q8t1:read mbps"].endswith("%") and "sees slowdowns beyond" in p["noise seq1m-q8t1:read mbps"], p
assert p["blind"] == "false", p
failed = [c for c in s if c.result and isinstance(c.result[0], Failure)]
assert {c.name for c in failed} == {"mbps", "iops", "lat_us"}, [c.name for c in failed]
assert all(c.time == 3.0 for c in s), [c.time for c in s]
assert "sees slowdowns beyond" in failed[0].result[0].message
out = failed[0].system_out or ""
assert "SEQ1M Q8T1 Read: with this history the gate sees slowdowns beyond" in out, out
n = suite(noisy)
assert props(n)["blind"] == "true", props(n)
assert all("too short or too noisy" in (c.system_out or "") for c in n)
PY

# Warnings of both runs reach the CI log: a baseline record that carries one.
python3 - "$s/steady1.json" "$s/warned.json" <<'PY'
import json, sys, uuid
r = json.load(open(sys.argv[1]))
r["uid"] = uuid.uuid4().hex
r["warnings"] = [{"code": "unstable_passes", "text": "the passes differ by 30 %"}]
json.dump(r, open(sys.argv[2], "w"))
PY
gate 0 "$h2" --baseline "$s/warned.json" --against "$s/same.json" --junit "$s/warned.xml"
grep -q "^  the record: \[unstable_passes\] the passes differ by 30 %" "$s/out" ||
  kv_fail "the baseline's warning: $(cat "$s/out")"
"$junit_python" -c '
import sys
from junitparser import JUnitXml
for c in list(JUnitXml.fromfile(sys.argv[1]))[0]:
    assert "warning (baseline) the record: [unstable_passes]" in c.system_out, c.system_out
' "$s/warned.xml" || kv_fail "the baseline's warning in the JUnit file"

# A record whose volume says xfs while its fingerprint, digest and all, says ext4: refused with
# the field named on import, as --against and as --baseline.
scaled "$s/forged.json" "started=$(at 21)" fs=xfs 0.5
forged='fingerprint.fs_type "ext4" is not the record'"'"'s volume.fs_type "xfs"'
rc=0
"$bin" import --history-file "$h2" "$s/forged.json" >"$s/out" 2>&1 || rc=$?
grep -qF "$forged" "$s/out" || kv_fail "import of a forged fingerprint (exit $rc): $(cat "$s/out")"
gate 2 "$h2" --baseline last:5 --against "$s/forged.json"
grep -qF "$forged" "$s/err" || kv_fail "--against a forged record: $(cat "$s/err")"
gate 3 "$h2" --baseline "$s/forged.json" --against "$s/same.json"
grep -qF "$forged" "$s/err" || kv_fail "--baseline a forged record: $(cat "$s/err")"
# The same record stored (as an older program stored it, unchecked): refused by id, and left out of
# last:N with its run named.
python3 - "$h2" "$s/forged.json" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rec = json.load(open(sys.argv[2]))
row = db.execute("SELECT * FROM runs WHERE id = 5").fetchone()
cols = [d[0] for d in db.execute("SELECT * FROM runs WHERE id = 5").description]
old = json.loads(row[cols.index("record")])
old["volume"]["fs_type"] = "xfs"
db.execute("UPDATE runs SET record = ? WHERE id = 5", (json.dumps(old),))
db.commit()
PY
gate 3 "$h2" --baseline 5 --against "$s/same.json"
grep -qF "run 5: $forged" "$s/err" || kv_fail "a stored forged run: $(cat "$s/err")"
gate 0 "$h2" --baseline last:5 --against "$s/same.json" --format json
grep -qF "left out of the baseline: run 5: $forged" "$s/err" || kv_fail "last:N: $(cat "$s/err")"
python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert r["baseline"].startswith("the median of 4 stored runs") and "(4, 3, 2, 1; last:5 wants 5)" in r["baseline"], r["baseline"]
' "$s/out" || kv_fail "the forged run counted: $(cat "$s/out")"

# --retry on real runs: a history around thirty times this machine's figure, its runs factors of
# five apart, leaves the run's figures unsure within a factor of four of this machine's speed;
# one a hundred times faster with no spread is a clear regression at the first look.
h4="$s/retry.sqlite"
h5="$s/clear.sqlite"
i=0
for f in 30 270 3.6 30 120; do
  i=$((i + 1))
  scaled "$s/wide$i.json" "started=$(at $i)" "$f"
  scaled "$s/clear$i.json" "started=$(at $i)" 100
done
"$bin" import --history-file "$h4" "$s"/wide?.json >/dev/null && "$bin" import --history-file "$h5" \
  "$s"/clear?.json >/dev/null || kv_fail "importing the retry histories"
gate 0 "$h4" "$s/run" --baseline last:5 -q "${run_args[@]}" -n 1 --retry 2
grep -q "(2 more passes, as a figure was unsure)" "$s/out" || kv_fail "--retry: $(cat "$s/out")"
"$bin" export 6 --format json --history-file "$h4" >"$s/show.json" || kv_fail "the retried run"
python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert len(r["passes"]) == 3 and r["settings"]["passes"] == 3, (len(r["passes"]), r["settings"])
assert sorted({t["pass"] for t in r["tests"]}) == [0, 1, 2], r["tests"]
' "$s/show.json" || kv_fail "the record does not keep every pass"
grep -q "the 2 looks of --retry share it" "$s/out" || kv_fail "the split rate unsaid: $(cat "$s/out")"
gate 1 "$h5" "$s/run" --baseline last:5 -q "${run_args[@]}" -n 1 --retry 2
if grep -q "more pass" "$s/out"; then kv_fail "retried a clear regression: $(cat "$s/out")"; fi

# fleet --baseline: each host against its run in the round, with its own history's noise. Both
# hosts' rounds drop by 5 %; node-a's history is steady, node-b's noisy.
h6="$s/fleet.sqlite"
mkdir "$s/fleet"
i=0
for f in 1.000 1.003 0.998 1.001 0.999; do
  i=$((i + 1))
  scaled "$s/fleet/a$i.json" "started=$(at $i)" label=node-a "round=r$i" "$f" "$f" "$f"
done
i=0
for f in 1.00 1.10 0.90 1.05 0.95; do
  i=$((i + 1))
  scaled "$s/fleet/b$i.json" "started=$(at $i)" label=node-b "round=r$i" "$f" "$f" "$f"
done
scaled "$s/fleet/a6.json" "started=$(at 6)" label=node-a round=r6 0.95 0.95 0.95
scaled "$s/fleet/b6.json" "started=$(at 6)" label=node-b round=r6 0.95 0.95 0.95
"$bin" import --history-file "$h6" "$s/fleet" >/dev/null || kv_fail "importing the fleet"
rc=0
"$bin" fleet --round r6 --baseline r5 --history-file "$h6" >"$s/out" 2>"$s/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "fleet --baseline: exit $rc: $(cat "$s/out" "$s/err")"
grep -q "^  node-a: REGRESSED against run" "$s/out" || kv_fail "node-a: $(cat "$s/out")"
grep -q "^  node-b: no regression against run" "$s/out" || kv_fail "node-b: $(cat "$s/out")"
grep -q "^    SEQ1M Q8T1 Read: with this history the gate sees slowdowns beyond" "$s/out" ||
  kv_fail "what each host's history sees: $(cat "$s/out")"
grep -q "^    This history is too short or too noisy" "$s/out" || kv_fail "node-b's noise: $(cat "$s/out")"

#!/usr/bin/env bash
# kvdiskbench.exe's record and history under Wine: two passes printed as the record, exported as
# the picture and kept in a history file whose name is outside the ANSI code page (so it has to
# reach SQLite as UTF-8), then listed, shown, compared and exported; a batch of hostile and deep
# records imported and shown; and a run kept in the default file under LOCALAPPDATA.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")
mkdir run
hist_dir="$KV_SCRATCH/pr$(printf '\303\270')ve"
# Wine's Z: drive is the Unix root.
hist=(--history-file "Z:${hist_dir//\//\\}\\history.sqlite")

"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 -n 2 "${hist[@]}" --format record run >record.json 2>err ||
  kv_fail "record run: $(cat err)"
"${exe[@]}" export "${hist[@]}" 1 -o run.svg 2>err || kv_fail "the picture of run 1: $(cat err)"
python3 - record.json run.svg <<'PY' || kv_fail "record: $(cat record.json)"
import json, re, sys, xml.etree.ElementTree as ET
record = json.load(open(sys.argv[1], encoding="utf-8"))
assert record["outcome"] == "done" and len(record["passes"]) == 2, record["outcome"]
volume = record["volume"]
assert volume["dir_resolved"].endswith("\\run") and volume["dir_resolved"][1:3] == ":\\", volume
assert volume["fs_type"] and volume["total_bytes"] > 0, volume
assert record["host"]["os"].startswith("Windows "), record["host"]
# Wine answers from the page cache: the record says so first, and the device's absence in words.
assert record["warnings"][0]["code"] == "emulated_windows", record["warnings"]
assert not re.search(r"error \d", volume["no_device_reason"]), volume["no_device_reason"]
assert [t["test"] for t in record["tests"]] == ["seq1m-q1t1:read"] * 2, record["tests"]
best = record["summary"][0]["mbps"]["best"]
assert best == max(p["results"][1]["read_mbps"] for p in record["passes"]), record["summary"]
svg = ET.parse(sys.argv[2]).getroot()
bars = [r for r in svg.iter("{http://www.w3.org/2000/svg}rect") if r.get("class") == "bar"]
assert [b.get("data-test") for b in bars] == ["seq1m-q1t1:read"], bars
assert abs(float(bars[0].get("data-mbps")) - best) < 0.006
PY
[ -e run/kvdiskbench.tmp ] && kv_fail "the test file was left behind"

[ -s "$hist_dir/history.sqlite" ] || kv_fail "no history file: $(ls -R)"

"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 "${hist[@]}" run >table 2>err || kv_fail "second run: $(cat err)"
tr -d "\r" <table | grep -q "^warning \[emulated_windows\]: This Windows build runs under Wine" ||
  kv_fail "the table does not say that Wine measured: $(cat table)"
"${exe[@]}" history "${hist[@]}" >list 2>err || kv_fail "history: $(cat err)"
[ "$(grep -cE '^ +[0-9]+  20' list)" -eq 2 ] || kv_fail "history does not list two runs: $(cat list)"
grep -Eq '^ +1  .* 64 +2 ' list || kv_fail "history line of run 1: $(cat list)"
"${exe[@]}" show "${hist[@]}" 1 >show 2>err || kv_fail "show 1: $(cat err)"
tr -d "\r" <show | grep -Eq "^SEQ1M Q1T1 Read +[0-9.]+ +[0-9.]+ .* 2$" || kv_fail "show 1: $(cat show)"
tr -d "\r" <show | grep -q "^warning \[emulated_windows\]: " || kv_fail "show 1 without Wine's mark: $(cat show)"
tr -d "\r" <show | grep -Eq "^SEQ1M Q1T1 Read +[0-9.]+ +[0-9.]+ +- +- *$" || kv_fail "show 1 without CPU time: $(cat show)"
# Wine answers no volume's performance counters.
tr -d "\r" <show | grep -q "device counters not available on this volume" ||
  kv_fail "show 1 does not say that the counters are not available: $(cat show)"
"${exe[@]}" compare "${hist[@]}" 1 2 >compare 2>err || kv_fail "compare: $(cat err)"
grep -Eq '^SEQ1M Q1T1 Read +[0-9.]+ +[0-9.]+ +[-+][0-9.]+%' compare || kv_fail "compare: $(cat compare)"
"${exe[@]}" export "${hist[@]}" 1 --format json >export.json 2>err || kv_fail "export: $(cat err)"
python3 - record.json export.json <<'PY' || kv_fail "export of run 1: $(cat export.json)"
import json, sys
run, stored = (json.load(open(f, encoding="utf-8")) for f in sys.argv[1:])
assert stored["id"] == 1 and stored["passes"] == run["passes"], stored.get("id")
assert stored["volume"] == run["volume"] and stored["summary"] == run["summary"]
PY
"${exe[@]}" export "${hist[@]}" 1 --format csv >run.csv 2>err || kv_fail "CSV export: $(cat err)"
[ "$(tr -d '\r' <run.csv | wc -l)" -eq 2 ] || kv_fail "CSV: $(cat run.csv)"
tr -d '\r' <run.csv | tail -1 | grep -q ',"emulated_windows"$' || kv_fail "CSV without the warning: $(cat run.csv)"
rc=0
"${exe[@]}" show "${hist[@]}" 99 >/dev/null 2>err || rc=$?
[ "$rc" -eq 1 ] && grep -q "no run with id 99" err || kv_fail "show 99: $rc $(cat err)"

# A batch from hosts that mean harm: records nested 100,000 and 20,000 deep (20,000 overflowed the
# stack of a walk here), records with values that no run writes, and one whose texts a terminal
# would obey; the good ones are imported and each bad one is named.
records="$2/tests/scripts/hostile_records.py"
mkdir batch
cp record.json batch/good.json
python3 "$records" make record.json batch || kv_fail "the hostile records could not be made"
rc=0
"${exe[@]}" import "${hist[@]}" 'Z:'"${KV_SCRATCH//\//\\}"'\batch' >out 2>err || rc=$?
[ "$rc" -eq 1 ] || kv_fail "import of a batch with bad records: exit $rc, not 1: $(cat err)"
tr -d '\r' <out | grep -q "^Imported 1 run, 1 stored already, 9 files skipped" || kv_fail "import: $(cat out) $(cat err)"
for levels in 100000 20000; do
  grep -qF "deep-$levels.json: skipped: nested deeper than 32 levels" err || kv_fail "deep-$levels.json: $(cat err)"
done
while IFS='|' read -r file field; do
  grep -qF "$file: skipped: $field" err || kv_fail "$file is not refused for $field: $(cat err)"
done <batch/refusals
# The good record is run 1, kept when it ran; the hostile one is run 3.
"${exe[@]}" show "${hist[@]}" 3 >show 2>err || kv_fail "show 3: $(cat err)"
python3 "$records" terminal show '\x1B]0;owned\x07\x1B[2J' '\x9B31m\x0Dcovered' || kv_fail "show 3"
"${exe[@]}" history "${hist[@]}" >list 2>err || kv_fail "history: $(cat err)"
python3 "$records" terminal list || kv_fail "history"
"${exe[@]}" export "${hist[@]}" 3 --format csv >hostile.csv 2>err || kv_fail "CSV export of run 3: $(cat err)"
python3 "$records" csv hostile.csv 1 || kv_fail "CSV of run 3"

# Where an output goes: a file replaced, the NUL device written (never renamed over), and names
# that cannot take it refused with the cause, by export -o and, before it measures, by a run.
echo old >old.json
"${exe[@]}" export "${hist[@]}" 1 --format json -o old.json 2>err || kv_fail "export over a file: $(cat err)"
cmp -s <(tr -d '\r' <old.json) <(tr -d '\r' <export.json) || kv_fail "the file was not replaced by the export"
"${exe[@]}" export "${hist[@]}" 1 --format json -o NUL >out 2>err || kv_fail "export -o NUL: $(cat err)"
[ -s out ] && kv_fail "export -o NUL printed: $(head -c 200 out)"
mkdir folder.json
# name | what stderr says after it
cases=(
  "folder.json|it is a directory; name a file in it"
  "no-such-dir\\run.json|no such directory: 'no-such-dir'"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name expected <<<"$entry"
  rc=0
  "${exe[@]}" export "${hist[@]}" 1 --format json -o "$name" >out 2>err || rc=$?
  [ "$rc" -eq 1 ] && [ "$(tr -d '\r' <err)" = "kvdiskbench: cannot write '$name': $expected" ] ||
    kv_fail "export -o $name: exit $rc: $(cat err)"
  rc=0
  "${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --no-save --output "$name" run >out 2>err || rc=$?
  [ "$rc" -eq 2 ] && [ "$(tr -d '\r' <err)" = "kvdiskbench: --output '$name': $expected" ] ||
    kv_fail "a run with --output $name: exit $rc: $(cat err)"
  [ -s out ] && kv_fail "a run with --output $name went ahead: $(cat out)"
done
[ "$(find folder.json | wc -l)" -eq 1 ] && [ ! -e no-such-dir ] || kv_fail "a refusal left something behind"
echo "output names under Wine: a file replaced, NUL written, a folder and a missing folder refused"

# The run's --format and -o: a format printed in place of the table, one written to a file named
# for it, and one that the file's name contradicts refused before the run.
run=("${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --no-save)
"${run[@]}" --format csv run >run-out.csv 2>err || kv_fail "--format csv: $(cat err)"
head -1 run-out.csv | grep -q "^test,passes_measured," || kv_fail "--format csv: $(head -c 200 run-out.csv)"
"${run[@]}" -o run-out.md run >out 2>err || kv_fail "-o run-out.md: $(cat err)"
head -1 run-out.md | grep -q "^# kvdiskbench run" && grep -q "^SEQ1M Q1T1" out || kv_fail "-o run-out.md: $(cat err)"
# options | what the one line on standard error holds
cases=(
  "--format csv -o refused.json|--format csv disagrees with 'refused.json', a .json name"
  "-o refused.txt|'refused.txt' does not end in .json, .csv, .md, .svg, .html or .prom; give --format"
)
for entry in "${cases[@]}"; do
  read -r -a words <<<"${entry%%|*}"
  rc=0
  "${run[@]}" "${words[@]}" run >out 2>err || rc=$?
  [ "$rc" -eq 2 ] && grep -qF -- "${entry#*|}" err && [ ! -s out ] || kv_fail "${entry%%|*}: exit $rc: $(cat err)"
done
[ -z "$(find . -maxdepth 1 -name 'refused.*')" ] && [ ! -e run/kvdiskbench.tmp ] || kv_fail "a refusal left a file"
echo "the run's formats under Wine: printed, written by the file's name, and a contradiction refused"

# The default file: the prefix's own LOCALAPPDATA, which Wine sets whatever the environment says.
"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 run >/dev/null 2>err || kv_fail "run: $(cat err)"
default=("$WINEPREFIX"/drive_c/users/*/AppData/Local/kvdiskbench/history.sqlite)
[ -s "${default[0]}" ] || kv_fail "no history under the prefix's AppData\\Local"
echo "record, picture and history under Wine checked"

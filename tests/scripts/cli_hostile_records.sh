#!/usr/bin/env bash
# Records from hosts that mean harm, made from real runs: one batch holds good records, records
# nested 100,000 and 20,000 deep and records with values that no run writes; the good ones are all
# imported and each bad one is named with its field. A record whose texts try terminal escapes,
# formulas and markup, and a real run in a directory whose name holds escapes and bytes that are
# not UTF-8, then pass through every output: the terminal's, CSV (in a file and on a terminal),
# Markdown (through the Markdown renderers that are installed), HTML and SVG.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
records="$2/tests/scripts/hostile_records.py"
kv_scratch_dir "$1"
hist="$KV_SCRATCH/history.sqlite"
results="$KV_SCRATCH/results"
mkdir -p "$KV_SCRATCH/run" "$results"
run=(-q -s 64 -t rnd4k-q1t1:read -d 1)

for host in good-a good-b; do
  "$bin" "${run[@]}" --no-save --label "$host" --format record "$KV_SCRATCH/run" >"$results/$host.json" ||
    kv_fail "run of $host failed"
done
python3 "$records" make "$results/good-a.json" "$results" || kv_fail "the hostile records could not be made"

# Run 1: a real run on this host, in a directory whose name and label a terminal would obey.
odd="$KV_SCRATCH/odd-"$'\x1b[2J\x9b\xff'
mkdir "$odd"
"$bin" "${run[@]}" --history-file "$hist" --label $'lab\x1b]0;title\x07' "$odd" >"$KV_SCRATCH/odd.out" 2>&1 ||
  kv_fail "the run in the odd directory failed: $(cat "$KV_SCRATCH/odd.out")"

rc=0
"$bin" import --history-file "$hist" "$results" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] || kv_fail "import of a batch with bad records: exit $rc, not 1: $(cat "$KV_SCRATCH/err")"
grep -q "^Imported 3 runs, 0 stored already, 9 files skipped" "$KV_SCRATCH/out" ||
  kv_fail "import: $(cat "$KV_SCRATCH/out") $(cat "$KV_SCRATCH/err")"
for levels in 100000 20000; do
  grep -qF "deep-$levels.json: skipped: nested deeper than 32 levels" "$KV_SCRATCH/err" ||
    kv_fail "the record nested $levels deep is not named: $(cat "$KV_SCRATCH/err")"
done
while IFS='|' read -r file field; do
  grep -qF "$file: skipped: $field" "$KV_SCRATCH/err" || kv_fail "$file is not refused for $field: $(cat "$KV_SCRATCH/err")"
done <"$results/refusals"
python3 "$records" terminal "$KV_SCRATCH/err" || kv_fail "the refusals"

# Ids: 1 the odd run, then good-a, good-b and the hostile record in the order of their names.
"$bin" history --history-file "$hist" >"$KV_SCRATCH/history" || kv_fail "history"
python3 "$records" terminal "$KV_SCRATCH/history" 'odd-\x1B[2J\x9B\xFF' 'lab\x1B]0;title' ||
  kv_fail "history: $(cat -v "$KV_SCRATCH/history")"
[ "$(grep -cE '^ +[1-4]  20' "$KV_SCRATCH/history")" -eq 4 ] || kv_fail "history lists not four runs: $(cat -v "$KV_SCRATCH/history")"
for command in "show 1" "show 4" "compare 1 4" "fleet" "fleet 1 2 3 4"; do
  # shellcheck disable=SC2086
  "$bin" $command --history-file "$hist" >"$KV_SCRATCH/shown" 2>&1 || kv_fail "$command: $(cat -v "$KV_SCRATCH/shown")"
  python3 "$records" terminal "$KV_SCRATCH/shown" || kv_fail "$command"
done
"$bin" show 4 --history-file "$hist" >"$KV_SCRATCH/shown"
python3 "$records" terminal "$KV_SCRATCH/shown" '\x1B]0;owned\x07\x1B[2J\x1B]8;;http://evil.example/\x1B\click' \
  '\x9B31m\x0Dcovered' '=HYPERLINK("http://evil.example/","x")\x0A=1+2' || kv_fail "show 4 hides the texts"

# What was stored reads back whole.
"$bin" export 4 --format json --history-file "$hist" | python3 -c '
import json, sys
record = json.load(sys.stdin)
assert record["label"].startswith("=HYPERLINK(") and record["samples"], record["label"]
' || kv_fail "export 4 as JSON"

"$bin" export 4 --format csv --history-file "$hist" >"$KV_SCRATCH/run.csv" || kv_fail "export csv"
python3 "$records" csv "$KV_SCRATCH/run.csv" 1 || kv_fail "run CSV: $(cat -v "$KV_SCRATCH/run.csv")"
"$bin" fleet --format csv --history-file "$hist" >"$KV_SCRATCH/fleet.csv" || kv_fail "fleet csv"
python3 "$records" csv "$KV_SCRATCH/fleet.csv" 4 || kv_fail "fleet CSV: $(cat -v "$KV_SCRATCH/fleet.csv")"
grep -qF '"'"'"'=HYPERLINK(""http://evil.example/"",""x"")' "$KV_SCRATCH/fleet.csv" ||
  kv_fail "the fleet CSV does not defuse the label's formula: $(cat -v "$KV_SCRATCH/fleet.csv")"
# The same CSV on a terminal shows its fields' control characters as \xHH and keeps its rows; in a
# file or a pipe every byte stays as the record has it.
grep -qF $'\x1b]0;owned' "$KV_SCRATCH/fleet.csv" || kv_fail "the fleet CSV in a file lost the label's bytes"
for command in "export 4:1" "export 1:1" "fleet:4"; do
  # shellcheck disable=SC2086
  script -q -e -c "$(printf '%q ' "$bin" ${command%:*} --format csv --history-file "$hist")" /dev/null \
    </dev/null >"$KV_SCRATCH/tty.csv" || kv_fail "${command%:*} --format csv on a terminal"
  python3 "$records" terminal "$KV_SCRATCH/tty.csv" || kv_fail "${command%:*} --format csv on a terminal"
  python3 "$records" csv "$KV_SCRATCH/tty.csv" "${command#*:}" ||
    kv_fail "${command%:*} --format csv on a terminal: $(cat -v "$KV_SCRATCH/tty.csv")"
done
grep -qF '\x1B]0;owned\x07' "$KV_SCRATCH/tty.csv" || kv_fail "the label is not shown: $(cat -v "$KV_SCRATCH/tty.csv")"

# Debian's renderers are modules of Debian's own Python, whichever python3 comes first.
md_python=python3
[ -x /usr/bin/python3 ] && md_python=/usr/bin/python3
"$bin" export 4 --format markdown --history-file "$hist" >"$KV_SCRATCH/run.md" || kv_fail "export markdown"
"$md_python" "$records" markdown "$KV_SCRATCH/run.md" || kv_fail "run Markdown: $(cat -v "$KV_SCRATCH/run.md")"
"$bin" fleet --format markdown --history-file "$hist" >"$KV_SCRATCH/fleet.md" || kv_fail "fleet markdown"
"$md_python" "$records" markdown "$KV_SCRATCH/fleet.md" || kv_fail "fleet Markdown: $(cat -v "$KV_SCRATCH/fleet.md")"

for format in html svg; do
  "$bin" export 4 --format "$format" --history-file "$hist" >"$KV_SCRATCH/run.$format" || kv_fail "export $format"
  python3 "$records" markup "$KV_SCRATCH/run.$format" || kv_fail "run $format"
  "$bin" fleet --format "$format" --history-file "$hist" >"$KV_SCRATCH/fleet.$format" || kv_fail "fleet $format"
  python3 "$records" markup "$KV_SCRATCH/fleet.$format" || kv_fail "fleet $format"
done
python3 -c 'import sys, xml.dom.minidom; [xml.dom.minidom.parse(f) for f in sys.argv[1:]]' \
  "$KV_SCRATCH/run.svg" "$KV_SCRATCH/fleet.svg" || kv_fail "a picture is not XML"
echo "hostile records: ok"

#!/usr/bin/env bash
# The run's --format and -o by the one rule that export and fleet follow: any format printed in
# place of the table or written to the file, 'record' as json, the format from the file's name
# when --format is not given; a format that the file's name contradicts, or a file named for no
# format, is refused with exit code 2 before anything is measured or written.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
mkdir "$s/run" "$s/o"
quick=(-q -s 64 -t seq1m-q1t1:read -d 1 --no-save)

is_format() {  # format, file: whether the file holds a run in that format
  python3 - "$@" <<'PY'
import json, sys, xml.etree.ElementTree as ET
kind, name = sys.argv[1], sys.argv[2]
text = open(name, encoding="utf-8").read()
if kind == "json":
    assert json.loads(text)["summary"][0]["test"] == "seq1m-q1t1:read", text[:200]
elif kind == "csv":
    assert text.startswith("test,passes_measured,") and '"seq1m-q1t1:read"' in text, text[:200]
elif kind == "markdown":
    assert text.startswith("# kvdiskbench run") and "| SEQ1M Q1T1 Read |" in text, text[:200]
elif kind == "svg":
    assert ET.fromstring(text).tag == "{http://www.w3.org/2000/svg}svg", text[:200]
elif kind == "html":
    assert text.startswith("<!DOCTYPE html>") and "<svg" in text, text[:200]
else:
    raise SystemExit("no such format " + kind)
PY
}

# options | the format of standard output ("table" for the table) | the file and its format
accepted=(
  "--format csv|csv|"
  "--format markdown|markdown|"
  "--format svg|svg|"
  "--format html|html|"
  "-o $s/o/run.csv|table|run.csv csv"
  "--format md -o $s/o/run.md|table|run.md markdown"
  "--format html --output $s/o/run.htm|table|run.htm html"
  "--format csv -o $s/o/results.txt|table|results.txt csv"
)
for entry in "${accepted[@]}"; do
  IFS='|' read -r words printed file <<<"$entry"
  read -r -a options <<<"$words"
  rm -f "$s/o"/*
  "$bin" "${quick[@]}" "${options[@]}" "$s/run" >"$s/out" 2>"$s/err" || kv_fail "$words: $(cat "$s/err")"
  if [ "$printed" = table ]; then
    grep -q "^SEQ1M Q1T1" "$s/out" || kv_fail "$words: no table: $(head -c 300 "$s/out")"
  else
    is_format "$printed" "$s/out" || kv_fail "$words: standard output is not $printed"
  fi
  if [ -n "$file" ]; then
    read -r name format <<<"$file"
    [ "$(ls "$s/o")" = "$name" ] || kv_fail "$words: wrote $(ls "$s/o")"
    is_format "$format" "$s/o/$name" || kv_fail "$words: $name is not $format"
  fi
done
# json and record are one format: the run record, the same fields as export's.
for f in json record; do
  "$bin" "${quick[@]}" --format "$f" "$s/run" >"$s/$f" || kv_fail "--format $f"
  is_format json "$s/$f" || kv_fail "--format $f: $(head -c 300 "$s/$f")"
done
python3 -c 'import json, sys; a, b = (json.load(open(f)) for f in sys.argv[1:]); assert a.keys() == b.keys()' \
  "$s/json" "$s/record" || kv_fail "json and record differ"
echo "every format printed and written; the file's name decides when --format is not given"

# command | what the one line on standard error holds
refused=(
  "--format csv -o $s/o/run.json|--format csv disagrees with '$s/o/run.json', a .json name"
  "--format record --output $s/o/run.svg|--format record disagrees with '$s/o/run.svg', a .svg name"
  "--format json -o $s/o/run.MD|--format json disagrees with '$s/o/run.MD', a .MD name"
  "-o $s/o/results.txt|'$s/o/results.txt' does not end in .json, .csv, .md, .svg, .html or .prom; give --format"
  "--format pdf|'pdf' is not one of json, csv, markdown, svg, html or openmetrics"
  "--json --format csv|--json and --format csv exclude each other"
  "export 1 --format csv -o $s/o/run.json|export: --format csv disagrees with '$s/o/run.json'"
  "export 1 -o $s/o/run.txt|export: '$s/o/run.txt' does not end in .json, .csv, .md, .svg, .html or .prom"
  "fleet --format text -o $s/o/fleet.html|fleet: --format text disagrees with '$s/o/fleet.html'"
  "fleet --format svg -o $s/o/fleet.csv|fleet: --format svg disagrees with '$s/o/fleet.csv'"
)
"$bin" -q -s 64 -t seq1m-q1t1:read -d 1 --history-file "$s/history.sqlite" "$s/run" >/dev/null || kv_fail "the run to export"
rm -f "$s/o"/*
for entry in "${refused[@]}"; do
  read -r -a words <<<"${entry%%|*}"
  case ${words[0]} in
    export | fleet) command=("$bin" "${words[@]}" --history-file "$s/history.sqlite") ;;
    *) command=("$bin" "${quick[@]}" "${words[@]}" "$s/run") ;;
  esac
  rc=0
  "${command[@]}" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq 2 ] && [ "$(wc -l <"$s/err")" -eq 1 ] && grep -qF -- "${entry#*|}" "$s/err" ||
    kv_fail "${entry%%|*}: exit $rc: $(cat "$s/err")"
  [ -s "$s/out" ] && kv_fail "${entry%%|*}: printed $(head -c 200 "$s/out")"
  [ -z "$(ls "$s/o")" ] && [ ! -e "$s/run/kvdiskbench.tmp" ] || kv_fail "${entry%%|*}: left $(ls "$s/o" "$s/run")"
  echo "refused: $(cat "$s/err")"
done

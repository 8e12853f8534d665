#!/usr/bin/env bash
# Passes, the run record and the history through kvdiskbench on real short runs: the record and
# its SVG (parsed as XML, bars checked against the record's figures), the stored runs and their
# commands, a Ctrl-C in the second pass, and a history file that is not usable.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
dir="$KV_SCRATCH/run"
mkdir -p "$dir"
hist="$KV_SCRATCH/h/history.sqlite"
export XDG_DATA_HOME="$(cd "$KV_SCRATCH" && pwd)/xdg"
quick=(-q -s 64 -t seq1m-q1t1:read,rnd4k-q1t1:read -d 1)

# Three passes: the record on standard output, and the picture of the run as it was kept.
"$bin" "${quick[@]}" -n 3 --history-file "$hist" --format record "$dir" \
  >"$KV_SCRATCH/record.json" 2>"$KV_SCRATCH/err" || kv_fail "three passes failed: $(cat "$KV_SCRATCH/err")"
"$bin" export 1 --history-file "$hist" -o "$KV_SCRATCH/run.svg" || kv_fail "the picture of the three passes"
python3 - "$KV_SCRATCH/record.json" "$KV_SCRATCH/run.svg" "$dir" <<'PY' || kv_fail "record or SVG"
import json, os, sys, xml.etree.ElementTree as ET
record = json.load(open(sys.argv[1]))
assert record["schema"] == 1 and record["outcome"] == "done", record["outcome"]
assert record["settings"] == {"dir": sys.argv[3], "size_mb": 64, "test_mask": 0x44,
                              "duration_s": 1, "passes": 3}, record["settings"]
assert record["volume"]["dir_resolved"] == os.path.realpath(sys.argv[3]) and record["volume"]["mount_point"]
assert len(record["passes"]) == 3 and all(p["state"] == 3 for p in record["passes"])
summary = {s["test"]: s for s in record["summary"]}
assert list(summary) == ["seq1m-q1t1:read", "rnd4k-q1t1:read"], list(summary)
for key, row, side in (("seq1m-q1t1:read", 1, "read"), ("rnd4k-q1t1:read", 3, "read")):
    figures = sorted(p["results"][row][side + "_mbps"] for p in record["passes"])
    s = summary[key]["mbps"]
    assert (s["best"], s["median"], s["min"], s["max"]) == (figures[2], figures[1], figures[0], figures[2]), (s, figures)
    # IOPS and latency come with the best MB/s, from the same pass.
    fastest = max(record["passes"], key=lambda p: p["results"][row][side + "_mbps"])["results"][row]
    assert (summary[key]["iops"]["best"], summary[key]["lat_us"]["best"]) == (
        fastest[side + "_iops"], fastest[side + "_lat_us"]), (summary[key], fastest)
# Samples come from polling: each pass and each chosen test has some, and nothing else does.
seen = {(p, t) for p, t, _, _ in record["samples"]}
assert {p for p, _ in seen} == {0, 1, 2} and {t for _, t in seen} == {2, 6}, seen

ns = {"s": "http://www.w3.org/2000/svg"}
svg = ET.parse(sys.argv[2]).getroot()
bars = {b.get("data-test"): b for b in svg.iter("{http://www.w3.org/2000/svg}rect") if b.get("class") == "bar"}
assert set(bars) == set(summary), set(bars)
# The sequential and the random tests each on a scale of their own: the highest figure drawn in a
# group (a whisker's end) is 520 px long.
for key, bar in bars.items():
    best = summary[key]["mbps"]["best"]
    longest = max(s["mbps"]["max"] for k, s in summary.items() if k[:3] == key[:3])
    assert abs(float(bar.get("data-mbps")) - best) < 0.006, (key, bar.get("data-mbps"), best)
    assert abs(float(bar.get("width")) - best * 520 / longest) < 0.011, (key, bar.get("width"), best, longest)
text = " ".join("".join(t.itertext()) for t in svg.iter("{http://www.w3.org/2000/svg}text"))
when = record["started_utc"].replace("T", " ").replace("Z", " UTC")
assert "64 MiB" in text and when in text and record["volume"]["fs_type"] in text, text
lines = [g for g in svg.iter("{http://www.w3.org/2000/svg}g") if g.get("data-test") == "rnd4k-q1t1:read"]
assert len(lines[0].findall("s:polyline", ns)) == 3, "one throughput line per pass"
PY
ls "$dir"/kvdiskbench.tmp 2>/dev/null && kv_fail "the test file was left behind"

# Not saved, then saved with one pass; --json prints one library report per pass.
"$bin" "${quick[@]}" -n 2 --no-save --json --history-file "$hist" "$dir" >"$KV_SCRATCH/json" ||
  kv_fail "--no-save run failed"
[ "$(wc -l <"$KV_SCRATCH/json")" -eq 2 ] || kv_fail "--json with two passes: $(cat "$KV_SCRATCH/json")"
python3 -c 'import json,sys; [json.loads(l)["results"] for l in open(sys.argv[1])]' "$KV_SCRATCH/json" ||
  kv_fail "--json lines are not the library's reports"
"$bin" "${quick[@]}" --history-file "$hist" "$dir" >/dev/null || kv_fail "one-pass run failed"

list=$("$bin" history --history-file "$hist")
[ "$(grep -cE '^ +[0-9]+  20' <<<"$list")" -eq 2 ] || kv_fail "history does not list two runs:"$'\n'"$list"
grep -Eq '^ +2  .* 64 +1 ' <<<"$list" || kv_fail "history line of run 2:"$'\n'"$list"
grep -Eq '^ +1  .* 64 +3 ' <<<"$list" || kv_fail "history line of run 1:"$'\n'"$list"
"$bin" show 1 --history-file "$hist" >"$KV_SCRATCH/show" || kv_fail "show 1 failed"
grep -q "Spread MB/s" "$KV_SCRATCH/show" || kv_fail "show 1 has no spread column"
grep -q "IOPS and latency: of the pass with the best MB/s" "$KV_SCRATCH/show" || kv_fail "show 1: $(cat "$KV_SCRATCH/show")"
compare=$("$bin" compare 1 2 --history-file "$hist") || kv_fail "compare failed"
grep -Eq '^SEQ1M Q1T1 Read +[0-9.]+ +[0-9.]+ +[-+][0-9.]+%  n/a' <<<"$compare" ||
  kv_fail "compare:"$'\n'"$compare"

# Exports: every format from the stored run.
"$bin" export 1 --format csv --history-file "$hist" >"$KV_SCRATCH/run.csv"
[ "$(wc -l <"$KV_SCRATCH/run.csv")" -eq 3 ] || kv_fail "CSV: $(cat "$KV_SCRATCH/run.csv")"
"$bin" export 1 --history-file "$hist" -o "$KV_SCRATCH/run.html"
grep -q '<svg' "$KV_SCRATCH/run.html" || kv_fail "the HTML has no picture"
grep -Eiq '(src|href)=|url\(|@import' "$KV_SCRATCH/run.html" && kv_fail "the HTML refers to something outside it"
"$bin" export 1 --format json --history-file "$hist" | python3 -c '
import json, sys; r = json.load(sys.stdin); assert r["id"] == 1 and len(r["passes"]) == 3' ||
  kv_fail "JSON export of run 1"
"$bin" export 1 --format markdown --history-file "$hist" | grep '^| SEQ1M Q1T1 Read |' >/dev/null ||
  kv_fail "Markdown export"

# Refusals: an unknown run, an unknown format.
rc=0; "$bin" show 99 --history-file "$hist" 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "no run with id 99" "$KV_SCRATCH/err" || kv_fail "show 99: $rc $(cat "$KV_SCRATCH/err")"
rc=0; "$bin" export 1 --format pdf --history-file "$hist" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || kv_fail "export --format pdf: exit $rc"
for output in "$KV_SCRATCH/run.pdf" "$KV_SCRATCH/no-such-dir/run.svg"; do
  rc=0; "$bin" "${quick[@]}" --output "$output" "$dir" 2>"$KV_SCRATCH/err" || rc=$?
  [ "$rc" -eq 2 ] || kv_fail "--output $output: exit $rc"
  ls "$dir"/kvdiskbench.tmp 2>/dev/null && kv_fail "--output $output: a test file was made"
  grep -qF "$output" "$KV_SCRATCH/err" || kv_fail "--output $output: $(cat "$KV_SCRATCH/err")"
done

# Ctrl-C in the second pass: exit 130, and the run is kept with what was measured. With the
# tests' FUSE file system the second pass's preparation is held after its first MiB, so the
# interrupt lands in it however slowly this runs; without it, in a pass of a few seconds.
faultfs="$1/tests/kvdb_faultfs"
held=
if [ "$(id -u)" -eq 0 ] && [ -x "$faultfs" ] && [ -e /dev/fuse ]; then
  mkdir "$KV_SCRATCH/backing" "$KV_SCRATCH/mnt"
  mkfifo "$KV_SCRATCH/fs.in"
  "$faultfs" "$KV_SCRATCH/backing" "$KV_SCRATCH/mnt" <"$KV_SCRATCH/fs.in" >"$KV_SCRATCH/fs.out" 2>&1 &
  fs_pid=$!
  exec 3>"$KV_SCRATCH/fs.in"
  trap 'exec 3>&-; wait "$fs_pid" 2>/dev/null || true
    umount -l "$KV_SCRATCH/mnt" 2>/dev/null || true; rm -rf "$KV_SCRATCH"' EXIT
  kv_wait_line "$KV_SCRATCH/fs.out" ready "$fs_pid"
  # Pass 1 writes its 64 MiB file and the check before it a few KiB; pass 2 writes it again.
  echo "write stall $((65 * 1048576))" >&3
  kv_wait_line "$KV_SCRATCH/fs.out" ok "$fs_pid"
  held="$KV_SCRATCH/mnt"
fi
"$bin" -s 64 -t seq1m-q1t1:read -d 2 -n 3 --history-file "$hist" "${held:-$dir}" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" &
pid=$!
kv_wait_line "$KV_SCRATCH/err" "Pass 2 of 3" "$pid"
in_pass_2() { sed -n '/Pass 2 of 3/,$p' "$KV_SCRATCH/err" | grep -q "1/1 SEQ1M"; }
[ -n "$held" ] || kv_wait_for "test in pass 2" in_pass_2
kill -INT "$pid"
if [ -n "$held" ]; then
  # Let the held writes go once the cancel is under way, not before.
  kv_wait_line "$KV_SCRATCH/err" "Interrupted: cancelling" "$pid"
  echo release >&3
fi
rc=0; wait "$pid" || rc=$?
[ "$rc" -eq 130 ] || kv_fail "interrupted in pass 2: exit $rc: $(cat "$KV_SCRATCH/err")"
"$bin" history --history-file "$hist" | grep -E '^ +3  .* 64 +2\* ' >/dev/null || kv_fail "the interrupted run was not kept: $("$bin" history --history-file "$hist")"
"$bin" export 3 --format json --history-file "$hist" | python3 -c '
import json, sys; r = json.load(sys.stdin)
assert r["outcome"] == "cancelled" and [p["state"] for p in r["passes"]] == [3, 4], r["passes"]
assert r["summary"][0]["measured"] >= 1' || kv_fail "the interrupted run's record"
# One word for the outcome: the record's, in the history's legend, in show and in the exports.
"$bin" history --history-file "$hist" | grep -qx 'MB/s, best of the passes; \* cancelled, ! failed\.' ||
  kv_fail "the history's legend: $("$bin" history --history-file "$hist" | tail -1)"
"$bin" show 3 --history-file "$hist" | grep -qE '^Outcome +cancelled$' || kv_fail "show 3 names no outcome"
"$bin" export 3 --format markdown --history-file "$hist" | grep -qF '| Outcome | cancelled |' ||
  kv_fail "the Markdown export names no outcome"

# A history file that is not one: refused before anything runs, and left as it was.
printf 'not a database, but somebody'"'"'s notes\n%.0s' $(seq 300) >"$KV_SCRATCH/notes.sqlite"
cp "$KV_SCRATCH/notes.sqlite" "$KV_SCRATCH/notes.copy"
rc=0; "$bin" "${quick[@]}" --history-file "$KV_SCRATCH/notes.sqlite" "$dir" >/dev/null 2>"$KV_SCRATCH/err" || rc=$?
[ "$rc" -eq 2 ] || kv_fail "unusable history: exit $rc"
grep -q "notes.sqlite: .*not a database" "$KV_SCRATCH/err" || kv_fail "message: $(cat "$KV_SCRATCH/err")"
cmp -s "$KV_SCRATCH/notes.sqlite" "$KV_SCRATCH/notes.copy" || kv_fail "the file was changed"
ls "$dir"/kvdiskbench.tmp 2>/dev/null && kv_fail "the test file was left behind"
# The default place, created on first use.
"$bin" "${quick[@]}" "$dir" >/dev/null || kv_fail "run with the default history"
[ -s "$XDG_DATA_HOME/kvdiskbench/history.sqlite" ] || kv_fail "no history under XDG_DATA_HOME"
echo "record, SVG, history, compare, export and interrupt checked"

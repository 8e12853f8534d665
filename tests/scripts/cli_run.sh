#!/usr/bin/env bash
# A short real benchmark through kvdiskbench: its JSON is the library's report and parses, its
# table has the four rows with dashes for the tests not chosen, and no test file stays behind.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
dir="$KV_SCRATCH"

# JSON: one test, SEQ1M Q1T1 read; numbers with a leading zero are still decimal.
"$bin" -q --json -s 064 -t seq1m-q1t1:read -d 01 "$dir" >"$dir/json" 2>"$dir/err" ||
  kv_fail "the JSON run failed: $(cat "$dir/err")"
[ -s "$dir/err" ] && kv_fail "--quiet still printed: $(cat "$dir/err")"
python3 - "$dir/json" "$dir" <<'PY' || kv_fail "JSON report: $(cat "$dir/json")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["state"] == 3, report
assert report["file_size_mb"] == 64 and report["duration_ms"] == 1000, report
assert report["dir"] == sys.argv[2], report["dir"]
rows = {row["test"]: row for row in report["results"]}
assert list(rows) == ["SEQ1M Q8T1", "SEQ1M Q1T1", "RND4K Q32T1", "RND4K Q1T1"], list(rows)
chosen = rows["SEQ1M Q1T1"]
assert chosen["read_done"] == 1 and chosen["read_mbps"] > 0 and chosen["read_iops"] > 0, chosen
assert chosen["read_lat_us"] > 0, chosen
others = [(name, side) for name in rows for side in ("read", "write")
          if (name, side) != ("SEQ1M Q1T1", "read")]
assert all(rows[name][side + "_done"] == 0 for name, side in others), report
PY
ls "$dir"/kvdiskbench.tmp 2>/dev/null && kv_fail "the test file was left behind"

# Table: tests from a mixed list (a mask number and a pair direction) and a repeated -t, which
# adds its tests to the list's, in any case of letters.
"$bin" -s 64 -t 0x40,seq1m-q8t1:write -t SEQ1M-Q1T1:Read -d 1 "$dir" >"$dir/table" 2>"$dir/err" ||
  kv_fail "the table run failed: $(cat "$dir/err")"
table=$(cat "$dir/table")
grep -q $'\x1b' <<<"$table" && kv_fail "escape sequences in a table that is not on a terminal"
head -1 <<<"$table" | grep -qF "Directory $dir, test file 64 MiB, 1 s per test" ||
  kv_fail "header line: $(head -1 <<<"$table")"
figure='[0-9]+\.[0-9]{2} +[0-9]+ +[0-9]+\.[0-9]'
dashes='- +- +-'
row_check() {  # row name, pattern of its read and write cells
  grep -Eq "^$1 +$2\$" <<<"$table" || kv_fail "row $1 is not '$2' in:"$'\n'"$table"
}
row_check "SEQ1M Q8T1" "$dashes +$figure"
row_check "SEQ1M Q1T1" "$figure +$dashes"
row_check "RND4K Q32T1" "$dashes +$dashes"
row_check "RND4K Q1T1" "$figure +$dashes"
# Aligned: every row ends in the same column as the column headings. The table is the lines from
# the headings to the first blank line; what follows it (warnings, time) is not.
widths=$(sed -n '/^Test  /,/^$/p' <<<"$table" | sed '/^$/d' |
  python3 -c 'import sys; print(len({len(l) for l in sys.stdin.buffer.read().decode().splitlines()}))')
[ "$widths" -eq 1 ] || kv_fail "rows of different widths:"$'\n'"$table"
ls "$dir"/kvdiskbench.tmp 2>/dev/null && kv_fail "the test file was left behind"
echo "$table"

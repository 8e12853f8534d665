#!/usr/bin/env bash
# The history at the scale that schedules make: bench/history_scale.sh BUILD [N] [DIR]
# Makes a history of N runs (1,000,000 by default) in DIR (a fresh folder on the build's disk by
# default; kept when DIR is given, so that a second call measures the same file), then times
# each command that a person or the page runs on it, three times each. The runs are SQL copies of
# one real run of all eight tests (three passes), stored through kvdiskbench import: 1,000 hosts
# (labels host-0000 to host-0999) measured once a day for N/1000 days, one fleet round and one
# import a day, each copy with its own uid, label, round and start in its columns and its record.
# Then a round of 1,000 records is imported through kvdiskbench import.
set -euo pipefail
build=$(cd "$1" && pwd)
bin=$build/kvdiskbench
n=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${3:-}" ]; then
  s=$3
  mkdir -p "$s"
else
  s=$(mktemp -d "$build/history-scale.XXXXXX")
  trap 'rm -rf "$s"' EXIT
fi
hist=$s/history.sqlite
export XDG_DATA_HOME="$s/xdg"
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
measure() {  # what, command...
  local what=$1 times=() t0
  shift
  for _ in 1 2 3; do
    t0=$EPOCHREALTIME
    "$@" >"$s/out" 2>&1 || { echo "$what failed: $(head -c 2000 "$s/out")" >&2; exit 1; }
    times+=("$(ms "$t0" "$EPOCHREALTIME") ms")
  done
  printf '%-44s %s\n' "$what" "${times[*]}"
}

if [ ! -f "$hist" ]; then
  mkdir -p "$s/run"
  "$bin" -q -s 64 -d 1 -n 3 --no-save --format record -o "$s/one.json" "$s/run"
  "$bin" import --history-file "$hist" "$s/one.json" >/dev/null
  t0=$EPOCHREALTIME
  sqlite3 "$hist" <<SQL
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
BEGIN;
DELETE FROM import_runs;
DELETE FROM imports;
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < $n - 2),
runs_made AS (
  SELECT i, i / 1000 AS day, i % 1000 AS node, lower(hex(randomblob(16))) AS uid,
         printf('host-%04d', i % 1000) AS label,
         strftime('%Y-%m-%dT%H:%M:%SZ', '2024-01-01', '+' || (i / 1000) || ' days',
                  '+' || ((i % 1000) * 3) || ' seconds') AS started,
         strftime('%Y%m%dT000000Z', '2024-01-01', '+' || (i / 1000) || ' days') AS round
  FROM seq)
INSERT INTO runs(started_utc, record, device, fs_type, dir, size_mb, pass_count, outcome,
                 summary, uid, label, host, round)
SELECT m.started,
       json_set(r.record, '\$.uid', m.uid, '\$.label', m.label, '\$.started_utc', m.started,
                '\$.round', m.round, '\$.host.name', m.label),
       r.device, r.fs_type, r.dir, r.size_mb, r.pass_count, r.outcome, r.summary, m.uid, m.label,
       m.label, m.round
FROM runs_made AS m, (SELECT * FROM runs WHERE id = 1) AS r ORDER BY m.i;
INSERT INTO passes(run_id, pass, report)
SELECT r.id, p.pass, p.report FROM runs AS r, passes AS p WHERE r.id > 1 AND p.run_id = 1;
INSERT INTO imports(id, at_utc) SELECT DISTINCT (id - 2) / 1000 + 1, started_utc FROM runs
  WHERE id > 1 AND (id - 2) % 1000 = 0;
INSERT INTO import_runs(import_id, run_id) SELECT (id - 2) / 1000 + 1, id FROM runs WHERE id > 1;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
  echo "made $n runs in $(ms "$t0" "$EPOCHREALTIME") ms"
fi
# A new round for each call, a day after the newest stored: its first import adds all 1,000.
round_day=$(sqlite3 "$hist" "SELECT date(max(started_utc), '+1 day') FROM runs")
rm -rf "$s/round"
python3 - "$s/one.json" "$s/round" "$round_day" <<'PY'
import json, os, sys, uuid
one = json.load(open(sys.argv[1]))
os.makedirs(sys.argv[2])
for node in range(1000):
    one["uid"] = uuid.uuid4().hex
    one["label"] = one["host"]["name"] = "host-%04d" % node
    one["round"] = sys.argv[3].replace("-", "") + "T000000Z"
    one["started_utc"] = "%sT%02d:%02d:%02dZ" % (sys.argv[3], node * 3 // 3600, node * 3 // 60 % 60, node * 3 % 60)
    json.dump(one, open(os.path.join(sys.argv[2], one["label"] + ".json"), "w"))
PY

runs=$(sqlite3 "$hist" 'SELECT count(*) FROM runs')
size=$(stat -c %s "$hist")
echo "history: $runs runs, $((size / 1024 / 1024)) MiB, $((size / runs)) bytes per run"
newest=$(sqlite3 "$hist" 'SELECT max(id) FROM runs')
measure "history --limit 1 (the opening, mostly)" "$bin" history --limit 1 --history-file "$hist"
measure "history --limit 50 (the first page)" "$bin" history --limit 50 --history-file "$hist"
measure "show (the newest run)" "$bin" show "$newest" --history-file "$hist"
measure "compare (the newest two)" "$bin" compare "$((newest - 1))" "$newest" --history-file "$hist"
measure "fleet (the latest round: 1,000 hosts)" "$bin" fleet --history-file "$hist"
# The first import adds the round; the next two find its 1,000 records stored already.
measure "import of a new round (1,000 records)" "$bin" import --history-file "$hist" "$s/round"
measure "fleet (after the import)" "$bin" fleet --history-file "$hist"
# What the indexes of the newest schema step are for: deleting a run (its imports) and choosing
# what prune removes (the newest of each place), each timed as SQL with the index and without
# it; and counting the runs, which the page does on every look, against the kept total.
sql_ms() {  # what, SQL
  local t0=$EPOCHREALTIME
  sqlite3 "$hist" "$2" >/dev/null
  printf '%-44s %s ms\n' "$1" "$(ms "$t0" "$EPOCHREALTIME")"
}
victim=$(sqlite3 "$hist" "SELECT id FROM runs WHERE id > 1 ORDER BY id LIMIT 1 OFFSET 500000")
old_place="SELECT count(*) FROM runs AS r WHERE started_utc < '2025-01-01' AND EXISTS (SELECT 1 FROM runs AS n WHERE (CASE WHEN n.label <> '' THEN n.label ELSE n.host END) = (CASE WHEN r.label <> '' THEN r.label ELSE r.host END) AND n.dir = r.dir AND (n.started_utc > r.started_utc OR (n.started_utc = r.started_utc AND n.id > r.id)))"
sql_ms "a run's imports, with import_runs_run" "SELECT count(*) FROM import_runs WHERE run_id = $victim"
sql_ms "  without it" "SELECT count(*) FROM import_runs NOT INDEXED WHERE run_id = $victim"
sql_ms "count of all runs, kept (run_total)" "SELECT n FROM run_total"
sql_ms "  counted" "SELECT count(*) FROM runs"
sql_ms "prune's choice before 2025, with runs_name_dir" "$old_place"
# Without the index the same choice sorts every run (the EXISTS above would scan them all for each).
sql_ms "  without it (a sort of every run)" "SELECT count(*) FROM (SELECT started_utc, row_number() OVER (PARTITION BY CASE WHEN label <> '' THEN label ELSE host END, dir ORDER BY started_utc DESC, id DESC) AS k FROM runs NOT INDEXED) WHERE started_utc < '2025-01-01' AND k > 1"
python3 - "$bin" "$hist" "$here/../tests/web" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[3])
from serve_support import Server
server = Server(sys.argv[1], "--history-file", sys.argv[2])
try:
    times = []
    for _ in range(3):
        t0 = time.monotonic()
        status, first = server.json("GET", "/api/history?offset=0&limit=50")
        times.append("%.0f ms" % ((time.monotonic() - t0) * 1000))
        assert status == 200 and len(first["runs"]) == 50, status
    print("%-44s %s" % ("GET /api/history (the page's first 50)", " ".join(times)))
finally:
    server.stop()
PY

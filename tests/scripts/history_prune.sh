#!/usr/bin/env bash
# prune on a real history: records of a real run, dated back and imported, are removed when
# older than --keep-days, the newest of each label and directory stays unless --all-labels is
# given, --vacuum gives the space back, and a refused command line or a missing file changes
# nothing.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
mkdir "$s/run" "$s/records"
hist=$s/history.sqlite
"$bin" -q --no-save -s 64 -d 1 -t seq1m-q1t1:read --format record -o "$s/run.json" "$s/run" ||
  kv_fail "the run failed"

# Copies of the record as other days and places made them: without a uid, each is its content's.
old=$(date -u -d '-100 days' +%Y-%m-%dT%H:%M:%SZ)
older=$(date -u -d '-200 days' +%Y-%m-%dT%H:%M:%SZ)
# A record's content uid leaves its label out: another host's run starts at another moment.
other_host=$(date -u -d '-201 days' +%Y-%m-%dT%H:%M:%SZ)
recent=$(date -u -d '-1 days' +%Y-%m-%dT%H:%M:%SZ)
record() {  # file, label, directory, start
  python3 - "$s/run.json" "$s/records/$1" "$2" "$3" "$4" <<'PY'
import json, sys
record = json.load(open(sys.argv[1]))
record.pop("uid", None)
record["label"], record["settings"]["dir"], record["started_utc"] = sys.argv[3:6]
json.dump(record, open(sys.argv[2], "w"))
PY
}
record a.json node1 /srv/a "$older"
record b.json node1 /srv/a "$old"
record c.json node1 /srv/a "$recent"
record d.json node1 /srv/b "$older"
record e.json node1 /srv/b "$old"
record f.json node2 /srv/a "$other_host"
"$bin" import --history-file "$hist" "$s/records" >/dev/null || kv_fail "the import failed"
listed() { "$bin" history --history-file "$hist" | grep -c "$1" || true; }
[ "$(listed node)" -eq 6 ] || kv_fail "six runs were not imported: $("$bin" history --history-file "$hist")"

# Refused before the file is touched: no --keep-days, a count that is not one, a missing file.
before=$(md5sum <"$hist")
for args in "" "--keep-days" "--keep-days -3" "--keep-days ten" "--keep-days 5 --all"; do
  rc=0
  # shellcheck disable=SC2086
  "$bin" prune --history-file "$hist" $args >"$s/out" 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || kv_fail "prune $args: exit $rc, not 2: $(cat "$s/out")"
done
[ "$(md5sum <"$hist")" = "$before" ] || kv_fail "a refused prune changed the file"
rc=0
"$bin" prune --keep-days 1 --history-file "$s/none.sqlite" >"$s/out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && grep -qF "$s/none.sqlite" "$s/out" || kv_fail "prune of a missing file: exit $rc: $(cat "$s/out")"
[ ! -e "$s/none.sqlite" ] || kv_fail "prune created a missing file"

# 30 days: a, b and d go (newer runs in their places); e is the newest of node1 /srv/b and f of
# node2 /srv/a, so they stay.
"$bin" prune --keep-days 30 --history-file "$hist" >"$s/out" || kv_fail "prune: $(cat "$s/out")"
grep -q '^Pruned 3 runs that started before [0-9T:Z-]*; 3 kept (with the newest of each label and directory)$' "$s/out" ||
  kv_fail "prune's report: $(cat "$s/out")"
"$bin" history --history-file "$hist" >"$s/list"
[ "$(grep -c node1 "$s/list")" -eq 2 ] && [ "$(grep -c node2 "$s/list")" -eq 1 ] ||
  kv_fail "what prune kept: $(cat "$s/list")"
# The same again removes nothing more.
"$bin" prune --keep-days 30 --history-file "$hist" | grep -q '^Pruned 0 runs' || kv_fail "a second prune removed more"

# --all-labels takes the newest of a place too; --vacuum makes the file smaller.
size=$(stat -c %s "$hist")
"$bin" prune --keep-days 30 --all-labels --vacuum --history-file "$hist" >"$s/out" ||
  kv_fail "prune --all-labels: $(cat "$s/out")"
grep -q '^Pruned 2 runs that started before [0-9T:Z-]*; 1 kept$' "$s/out" || kv_fail "prune --all-labels' report: $(cat "$s/out")"
[ "$(stat -c %s "$hist")" -lt "$size" ] || kv_fail "--vacuum left the file at $(stat -c %s "$hist") bytes"
"$bin" history --history-file "$hist" >"$s/list"
[ "$(grep -c node "$s/list")" -eq 1 ] && grep -q "$(date -u -d "$recent" +%Y-%m-%d)" "$s/list" ||
  kv_fail "after --all-labels: $(cat "$s/list")"
echo "history prune: ok"

#!/usr/bin/env bash
# Importing 10,000 run records into a new history, then listing them: bench/fleet_import.sh BUILD [N]
# The records are copies of one real run, each with its own uid, label and start.
set -euo pipefail
bin="$1/kvdiskbench"
n=${2:-10000}
s=$(mktemp -d /tmp/kvbench-import.XXXXXX)
trap 'rm -rf "$s"' EXIT
mkdir "$s/run"
"$bin" -q -s 64 -t rnd4k-q1t1:read -d 1 --no-save --format record "$s/run" >"$s/one.json"
python3 - "$s/one.json" "$s/records" "$n" <<'PY'
import json, os, sys, uuid
one = json.load(open(sys.argv[1]))
os.makedirs(sys.argv[2])
for i in range(int(sys.argv[3])):
    one["uid"] = uuid.uuid4().hex
    one["label"] = "host-%05d" % i
    one["started_utc"] = "2026-12-%02dT%02d:%02d:%02dZ" % (1 + i // 86400 % 28, i // 3600 % 24, i // 60 % 60, i % 60)
    folder = os.path.join(sys.argv[2], one["label"][:-2])
    os.makedirs(folder, exist_ok=True)
    json.dump(one, open(os.path.join(folder, one["label"] + ".json"), "w"))
PY
measure() { local t0=$EPOCHREALTIME; "$@" >"$s/out"; awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f s", b - a }'; }
echo "import of $n records: $(measure "$bin" import --history-file "$s/h.sqlite" "$s/records")"
echo "the same again (nothing added): $(measure "$bin" import --history-file "$s/h.sqlite" "$s/records")"
echo "history over $n runs: $(measure "$bin" history --history-file "$s/h.sqlite")"
echo "fleet of $n hosts: $(measure "$bin" fleet --history-file "$s/h.sqlite")"

#!/usr/bin/env bash
# Importing 10,000 run records into a new history, then listing them on the command line and on
# the page (a page of 50 at a time, as the page asks): bench/fleet_import.sh BUILD [N]
# The records are copies of one real run, each with its own uid, label and start.
set -euo pipefail
bin="$1/kvdiskbench"
n=${2:-10000}
s=$(mktemp -d /tmp/kvbench-import.XXXXXX)
trap 'rm -rf "$s"' EXIT
export XDG_DATA_HOME="$s/xdg"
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
echo "import of $n records: $(measure "$bin" import "$s/records")"
echo "the same again (nothing added): $(measure "$bin" import "$s/records")"
echo "history over $n runs: $(measure "$bin" history)"
echo "fleet of $n hosts: $(measure "$bin" fleet)"
python3 - "$bin" "$n" "$(dirname "$0")/../tests/web" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[3])
from serve_support import Server
server = Server(sys.argv[1])
try:
    t0 = time.monotonic()
    status, first = server.json("GET", "/api/history?offset=0&limit=50")
    t1 = time.monotonic()
    assert status == 200 and first["total"] == int(sys.argv[2]), first.get("total")
    pages, offset = 0, 0
    while offset < first["total"]:
        status, page = server.json("GET", "/api/history?offset=%d&limit=50" % offset)
        assert status == 200
        offset += len(page["runs"])
        pages += 1
    t2 = time.monotonic()
    status, deep = server.json("GET", "/api/history?offset=%d&limit=50" % (first["total"] - 50))
    t3 = time.monotonic()
    print("page: first 50 runs of %d: %.1f ms; the last 50: %.1f ms; all %d pages one after another: %.2f s"
          % (first["total"], (t1 - t0) * 1000, (t3 - t2) * 1000, pages, t2 - t1))
finally:
    server.stop()
PY

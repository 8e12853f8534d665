#!/usr/bin/env bash
# The page's history of many imported hosts and its fleet view in Debian's chromium, driven by
# playwright-core (installed in the build tree at the version the lock file pins).
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
[ -x /usr/bin/chromium ] || kv_fail "no /usr/bin/chromium (Debian package chromium)"
kv_scratch_dir "$1"
export XDG_DATA_HOME="$KV_SCRATCH/data"
mkdir "$KV_SCRATCH/run" "$KV_SCRATCH/records"
"$1/kvdiskbench" -q -s 64 -t rnd4k-q1t1:read -d 1 --no-save --format record "$KV_SCRATCH/run" >"$KV_SCRATCH/one.json"
# 120 hosts from one real record, all of one round whose inventory has a 121st host that was not
# reached; node-007 measured a tenth of the others.
python3 - "$KV_SCRATCH/one.json" "$KV_SCRATCH/records" <<'PY'
import copy, json, os, sys, uuid
one = json.load(open(sys.argv[1]))
for i in range(120):
    r = copy.deepcopy(one)
    r["uid"] = uuid.uuid4().hex
    r["label"] = "node-%03d" % i
    r["started_utc"] = "2026-12-01T%02d:%02d:00Z" % (i // 60, i % 60)
    r["round"] = "20261201T000000Z"
    if i == 7:
        for k, text in enumerate(r["passes"]):
            report = json.loads(text) if isinstance(text, str) else text
            for row in report["results"]:
                for key in ("read_mbps", "read_iops"):
                    row[key] = round(row[key] / 10, 2)
            r["passes"][k] = report
    json.dump(r, open(os.path.join(sys.argv[2], r["label"] + ".json"), "w"))
hosts = [{"name": "node-%03d" % i, "state": "measured", "why": ""} for i in range(120)]
hosts.append({"name": "node-120", "state": "unreachable", "why": "Failed to connect to the host via ssh"})
json.dump({"kind": "kvdiskbench-round", "round": "20261201T000000Z", "started_utc": "2026-12-01T00:00:00Z",
           "hosts": hosts}, open(os.path.join(sys.argv[2], "kvdiskbench-round.json"), "w"))
PY
"$1/kvdiskbench" import "$KV_SCRATCH/records" >/dev/null
runner="$1/browser-test-fleet"
mkdir -p "$runner"
cp "$2/tests/web/browser/package.json" "$2/tests/web/browser/package-lock.json" \
  "$2/tests/web/browser/fleet_page_test.mjs" "$runner/"
(cd "$runner" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
exec node "$runner/fleet_page_test.mjs" "$1/kvdiskbench"

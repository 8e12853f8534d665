#!/usr/bin/env bash
# kvdiskbench.exe's --textfile under Wine: a real run's metrics file for a label outside the ANSI
# code page and a Windows directory, replaced by a refused run that keeps the last good figures,
# and a folder that does not exist refused before the run.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")
mkdir run metrics
run() { "${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --no-save --label "wine-ж" --textfile metrics "$@"; }

rc=0; run --textfile none run 2>err >/dev/null || rc=$?
[ "$rc" -eq 2 ] && grep -qF -- "--textfile 'none': no such directory" err ||
  kv_fail "--textfile none: exit $rc: $(cat err)"
[ -e run/kvdiskbench.tmp ] && kv_fail "a refused --textfile left the test file"

run --format record -o record.json run >/dev/null 2>err || kv_fail "run: $(cat err)"
cp metrics/kvdiskbench.prom good.prom
rmdir run
rc=0; run run >/dev/null 2>err || rc=$?
[ "$rc" -eq 2 ] || kv_fail "a run in a missing directory: exit $rc, not 2: $(cat err)"
[ "$(ls -A metrics)" = kvdiskbench.prom ] || kv_fail "the textfile folder holds more: $(ls -A metrics)"
if command -v promtool >/dev/null; then
  promtool check metrics <metrics/kvdiskbench.prom >lint 2>&1 || kv_fail "promtool: $(cat lint)"
fi
python3 - record.json good.prom metrics/kvdiskbench.prom <<'PY' || kv_fail "metrics: $(cat metrics/kvdiskbench.prom)"
import json, sys
record = json.load(open(sys.argv[1], encoding="utf-8"))
good, after = (open(p, encoding="utf-8", newline="").read() for p in sys.argv[2:])
assert "\r" not in after and after.endswith("# EOF\n"), after[-20:]
volume = record["volume"]
directory = volume["dir_resolved"]
device = volume["devices"][0]["name"] if volume["devices"] else volume["mount_source"]
assert "\\" in directory, directory
who = 'host="wine-ж",directory="%s"' % directory.replace("\\", "\\\\")
test = record["summary"][0]
line = 'kvdiskbench_throughput_bytes_per_second{%s,device="%s",fstype="%s",test="seq1m-q1t1",direction="read"} ' % (
    who, device.replace("\\", "\\\\"), volume["fs_type"])
for text in good, after:
    figure = [l for l in text.splitlines() if l.startswith(line)]
    assert len(figure) == 1, (line, text)
    assert abs(float(figure[0].split()[-1]) - test["mbps"]["best"] * 1e6) < 1, figure
assert "kvdiskbench_last_run_success{%s," % who in good and good.count("} 1\n") >= 2
success = [l for l in after.splitlines() if l.startswith("kvdiskbench_last_run_success{")]
assert len(success) == 1 and success[0].startswith("kvdiskbench_last_run_success{" + who) and success[0].endswith(" 0"), success
assert [l for l in after.splitlines() if 'outcome="refused"} 1' in l], after
PY
echo "ok: the metrics file of a run and a refused run under Wine"

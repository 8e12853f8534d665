#!/usr/bin/env bash
# The metrics file of real runs read by Debian's node_exporter and scraped by Debian's Prometheus
# on loopback: its figures are the run records', a refused run keeps the last good figures apart,
# the dashboard's every expression returns data and the alert rules evaluate. Also the refusals of
# --textfile and promtool's checks of the file and the rules.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
src="$2"
for tool in prometheus promtool prometheus-node-exporter; do
  command -v "$tool" >/dev/null || kv_skip "no $tool (apt-get install prometheus prometheus-node-exporter)"
done
kv_scratch_dir "$1"
s=$KV_SCRATCH
hist="$s/history.sqlite"
metrics="$s/textfile"
mkdir -p "$s/d" "$metrics" "$s/import"
run() { "$bin" -q -s 64 -d 1 -t seq1m-q1t1,rnd4k-q1t1 --history-file "$hist" "$@"; }

# Refused before the run: a folder that does not exist, a file; nothing is measured or kept.
for case in "$s/none|no such directory" "$s/d/file|is not a directory"; do
  : >"$s/d/file"
  rc=0; run "$s/d" --textfile "${case%%|*}" 2>"$s/err" >/dev/null || rc=$?
  [ "$rc" -eq 2 ] && grep -qF -- "--textfile '${case%%|*}': " "$s/err" && grep -qF "${case#*|}" "$s/err" ||
    kv_fail "--textfile ${case%%|*}: exit $rc: $(cat "$s/err")"
  rm "$s/d/file"
done
[ ! -e "$hist" ] && [ ! -e "$s/d/kvdiskbench.tmp" ] || kv_fail "a refused --textfile left a history or a test file"
rc=0; "$bin" fleet --history-file "$hist" --format openmetrics 2>"$s/err" || rc=$?
[ "$rc" -eq 2 ] && grep -q "no openmetrics form" "$s/err" || kv_fail "fleet --format openmetrics: exit $rc: $(cat "$s/err")"

# A record from another host with warnings, imported and exported as metrics: the file that the
# real run below merges into. Then the real run, and the same label refused once its directory
# is gone.
run "$s/d" --no-save --label template -o "$s/template.json" >/dev/null || kv_fail "the first run failed"
python3 - "$s/template.json" "$s/import/other.json" <<'EOF'
import json, sys
record = json.load(open(sys.argv[1]))
record.update(id=0, uid="0123456789abcdef0123456789abcdef", label='imported "host"\\1',
              warnings=[{"code": "memory_fs", "text": "measures memory"},
                        {"code": "thermal", "text": "hot"}])
json.dump(record, open(sys.argv[2], "w"))
EOF
"$bin" import --history-file "$hist" "$s/import" >/dev/null || kv_fail "import failed"
"$bin" export 1 --history-file "$hist" -o "$metrics/kvdiskbench.prom" || kv_fail "export to .prom failed"
# Lines that another writer left in the file, each of which makes node_exporter refuse all of it:
# the run drops them and keeps the rest.
{
  cat <<'EOF'
kvdiskbench_last_run_success{host="planted",directory="/p",device="",fstype="",host="again"} 1
kvdiskbench_last_run_success{host:x="planted",directory="/p",device="",fstype=""} 1
kvdiskbench_last_run_duration_seconds{host="planted",directory="/p",device="",fstype=""} inf
kvdiskbench_last_run_duration_seconds{host="planted",directory="/q",device="",fstype=""} nan
kvdiskbench_last_run_success{host="planted\tx",directory="/p",device="",fstype=""} 1
EOF
  cat "$metrics/kvdiskbench.prom"
} >"$s/planted.prom"
mv "$s/planted.prom" "$metrics/kvdiskbench.prom"
! promtool check metrics <"$metrics/kvdiskbench.prom" >/dev/null 2>&1 || kv_fail "promtool takes the planted lines"
run "$s/d" --label lab-a --textfile "$metrics" -o "$s/lab-a.json" >/dev/null || kv_fail "the run failed"
rmdir "$s/d"
rc=0; run "$s/d" --label lab-a --textfile "$metrics" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || kv_fail "a run in a missing directory: exit $rc, not 2"
mkdir "$s/d"
[ "$(ls -A "$metrics")" = kvdiskbench.prom ] || kv_fail "the textfile folder holds more: $(ls -A "$metrics")"
promtool check metrics <"$metrics/kvdiskbench.prom" >"$s/lint" 2>&1 || kv_fail "promtool check metrics: $(cat "$s/lint")"
promtool check rules "$src/deploy/monitoring/kvdiskbench-alerts.yml" >"$s/lint" 2>&1 ||
  kv_fail "promtool check rules: $(cat "$s/lint")"
promtool test rules "$src/tests/monitoring/kvdiskbench-alerts.test.yml" >"$s/lint" 2>&1 ||
  kv_fail "promtool test rules: $(cat "$s/lint")"

# node_exporter and Prometheus on loopback, on ports that were free a moment ago, each with its
# own configuration and data; both are stopped on exit.
read -r node_port prom_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
pids=()
stop_servers() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$s"
}
trap 'rc=$?; stop_servers; exit $rc' EXIT
prometheus-node-exporter --web.listen-address="127.0.0.1:$node_port" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$metrics" >"$s/node.log" 2>&1 &
pids+=($!)
cat >"$s/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $src/deploy/monitoring/kvdiskbench-alerts.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$node_port']
EOF
prometheus --config.file="$s/prometheus.yml" --storage.tsdb.path="$s/tsdb" \
  --web.listen-address="127.0.0.1:$prom_port" >"$s/prometheus.log" 2>&1 &
pids+=($!)

python3 "$src/tests/monitoring/prometheus_check.py" "http://127.0.0.1:$prom_port" "$KV_HANG_SECONDS" \
  "$s/lab-a.json" "$s/import/other.json" "$src/deploy/monitoring/kvdiskbench-dashboard.json" ||
  kv_fail "Prometheus's answers: node_exporter said $(tail -3 "$s/node.log"); Prometheus said $(tail -3 "$s/prometheus.log")"
echo "ok: node_exporter read the run's textfile and Prometheus scraped it"

#!/usr/bin/env bash
# The gate's false alarms and catches on this machine's disk: runs of the same settings judged
# against stored runs of them, then runs slowed down by the fault file system's delay switch.
# Usage: bench/gate_rates.sh BUILD_TREE DIR
#   BUILD_TREE   a Linux build tree with kvdiskbench and tests/kvdb_faultfs (KV_TESTS=ON)
#   DIR          a directory on the disk to measure; the fault file system is mounted below it
# TRIES (20), SLOWDOWNS ("25 20 15 10", percent) and KV_GATE_ARGS (the run's settings) override.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_TREE DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)/kvdiskbench
faultfs=$(cd "$1" && pwd)/tests/kvdb_faultfs
[ -x "$bin" ] && [ -x "$faultfs" ] || { echo "$0: $1 has no kvdiskbench or kvdb_faultfs" >&2; exit 2; }
tries=${TRIES:-20}
slowdowns=${SLOWDOWNS:-25 20 15 10}
read -r -a settings <<<"${KV_GATE_ARGS:--s 64 -d 1 -n 3 -t seq1m-q8t1:read}"
work=$(mktemp -d "$(cd "$2" && pwd)/gate-rates-XXXXXX")
mkdir "$work/backing" "$work/mnt"
hist="$work/history.sqlite"
mkfifo "$work/commands"
"$faultfs" "$work/backing" "$work/mnt" <"$work/commands" >"$work/fs.out" 2>"$work/fs.err" &
fs_pid=$!
exec 3>"$work/commands"
cleanup() {
  exec 3>&-
  wait "$fs_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
until grep -q '^ready' "$work/fs.out"; do
  kill -0 "$fs_pid" 2>/dev/null || { echo "$0: no mount: $(cat "$work/fs.err")" >&2; exit 1; }
  sleep 0.05
done
answers=0
switch() {  # one command to the file system, and its answer awaited
  echo "$*" >&3
  answers=$((answers + 1))
  until [ "$(grep -c '^ok' "$work/fs.out")" -ge "$answers" ]; do sleep 0.01; done
}

run() { "$bin" -q "${settings[@]}" --history-file "$hist" "$work/mnt" >/dev/null; }
# The gate's exit code; the figures of each gate go to gates.jsonl. As in CI, a run of the same
# settings is kept and joins the next gates' baseline; a slowed-down run is not kept.
gate() {  # [--no-save]
  local rc=0
  "$bin" gate "$work/mnt" --baseline last:5 -q "$@" --format json --history-file "$hist" \
    "${settings[@]}" >"$work/gate.json" || rc=$?
  cat "$work/gate.json" >>"$work/gates.jsonl"
  return $rc
}
median_latency() {  # of the stored runs: the latency every delay is sized by
  "$bin" gate --baseline last:5 --against "$(ls -1 "$work"/last.json)" --history-file "$hist" \
    --format json --ignore-fingerprint | python3 -c '
import json, sys
r = json.load(sys.stdin)
print(next(f["baseline"] for f in r["figures"] if f["figure"] == "lat_us"))'
}

echo "settings: ${settings[*]}; $tries tries per case"
for _ in 1 2 3 4 5; do run; done
"$bin" export 1 --format json --history-file "$hist" >"$work/last.json"
lat_us=$(median_latency)
echo "baseline: median of 5 runs, latency ${lat_us} us per request"

count_catches() {  # label, delay in ms (none: runs of the same settings, kept); exit 1 is a catch
  local label=$1 delay=${2:-} caught=0 i rc
  : >"$work/gates.jsonl"
  for ((i = 0; i < tries; i++)); do
    rc=0
    if [ -z "$delay" ]; then
      gate || rc=$?
    else
      # A fresh run of the same settings first, so that the baseline is of the same minutes as the
      # slowed-down run, whatever else this machine is doing.
      run
      switch read delay "$delay"
      gate --no-save || rc=$?
      switch clear
    fi
    case $rc in
      0) ;;
      1) caught=$((caught + 1)) ;;
      *) echo "$0: gate failed with $rc" >&2; exit 1 ;;
    esac
  done
  local change
  change=$(python3 -c '
import json, statistics, sys
docs, text = [], open(sys.argv[1]).read()
dec = json.JSONDecoder(); at = 0
while at < len(text.strip()):
    while text[at].isspace(): at += 1
    doc, at = dec.raw_decode(text, at); docs.append(doc)
c = [f["change_pct"] for d in docs for f in d["figures"] if f["figure"] == "mbps"]
print("%.1f" % statistics.median(c))' "$work/gates.jsonl")
  printf '%-28s %2d of %d gates failed; median MB/s change %s%%\n' "$label" "$caught" "$tries" "$change"
}

# The delay that slows the run by pct: a request takes 1 / (1 - pct/100) of its time, so the delay
# is the difference. With several requests in flight their delays overlap, as a slower device's
# would; the median change that the gates saw is printed beside it.
delay_for() {  # pct; prints the delay in ms
  python3 -c "print('%.3f' % ($lat_us / 1000 * (1 / (1 - $1 / 100) - 1)))"
}

count_catches "same settings, no delay"
for pct in $slowdowns; do
  delay_ms=$(delay_for "$pct")
  count_catches "slowdown $pct% (delay ${delay_ms} ms)" "$delay_ms"
done

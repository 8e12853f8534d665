#!/usr/bin/env bash
# The gate's false alarms and catches: runs of the same settings judged against the last five
# stored runs of them, then runs slowed down by a known amount. The runs measure ext4 on a loop
# device of our own; its reads are slowed by a blkio throttle in a cgroup of our own (root,
# cgroup v1), which touches no other device and no other process.
# Usage: bench/gate_rates.sh BUILD_TREE DIR      the loop device's file on the disk under DIR,
#                                                 read with direct I/O: that disk's own noise
#        bench/gate_rates.sh --steady BUILD_TREE  the file in memory, its reads held to
#                                                 RATE_MBPS by the throttle: a steady device
#   BUILD_TREE   a Linux build tree with kvdiskbench
# TRIES (20), SLOWDOWNS ("2 5 10 25 50", percent), KV_GATE_ARGS (the run's settings, by default
# "-s 64 -d 1 -n 3 -t seq1m-q8t1:read"), GATE_ARGS (the gate's own options) and, for --steady,
# RATE_MBPS (200, the throttle's rate in 10^6 bytes per second) override.
set -euo pipefail
steady=0
if [ "${1:-}" = --steady ]; then
  steady=1
  shift
  [ $# -eq 1 ] || { echo "usage: $0 --steady BUILD_TREE" >&2; exit 2; }
else
  [ $# -eq 2 ] || { echo "usage: $0 BUILD_TREE DIR | --steady BUILD_TREE" >&2; exit 2; }
fi
bin=$(cd "$1" && pwd)/kvdiskbench
[ -x "$bin" ] || { echo "$0: $1 has no kvdiskbench" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (a loop device, a mount, a cgroup)" >&2; exit 2; }
blkio=/sys/fs/cgroup/blkio
[ -e "$blkio/blkio.throttle.read_bps_device" ] || { echo "$0: no cgroup v1 blkio" >&2; exit 2; }
tries=${TRIES:-20}
slowdowns=${SLOWDOWNS:-2 5 10 25 50}
read -r -a settings <<<"${KV_GATE_ARGS:--s 64 -d 1 -n 3 -t seq1m-q8t1:read}"
read -r -a gate_args <<<"${GATE_ARGS:-}"
rate_mbps=${RATE_MBPS:-200}

cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
}
trap cleanup EXIT

if [ "$steady" -eq 1 ]; then
  work=$(mktemp -d /dev/shm/kvdb-gate-rates-XXXXXX)
else
  work=$(mktemp -d "$(cd "$2" && pwd)/gate-rates-XXXXXX")
fi
cleanups+=("rm -rf '$work'")
mkdir "$work/mnt"
truncate -s 512M "$work/disk.img"
# On the disk, direct I/O: reads reach the disk, not the page cache over the file.
loop=$(losetup --find --show --direct-io=$([ "$steady" -eq 1 ] && echo off || echo on) "$work/disk.img")
cleanups+=("losetup -d $loop")
mkfs.ext4 -q -F "$loop"
mount "$loop" "$work/mnt"
cleanups+=("umount '$work/mnt'")
majmin=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
# A cgroup of our own holds this shell and so every run it starts; the shell goes back before the
# cgroup is removed.
home=$(awk -F: '$2 == "blkio" { print $3 }' /proc/self/cgroup)
cg="$blkio/kvdb-gate-rates-$$"
mkdir "$cg"
cleanups+=("wait; rmdir '$cg'")
echo $$ >"$cg/cgroup.procs"
cleanups+=("echo $$ >'$blkio$home/cgroup.procs'")
target="$work/mnt"
limit() {  # MB/s, or 0 for none: bytes and requests, counted as the device sees them
  local bps=$(python3 -c "print(int($1 * 1e6))")
  echo "$majmin $bps" >"$cg/blkio.throttle.read_bps_device"
  echo "$majmin $(python3 -c "print(0 if $bps == 0 else max(1, round($bps / $request_bytes)))")" \
    >"$cg/blkio.throttle.read_iops_device"
}
# The requests' size as the file system and the loop device split them, from a first run under
# a bytes' limit alone (without one the cgroup counts nothing).
echo "$majmin $(python3 -c "print(int(($rate_mbps if $steady else 1e5) * 1e6))")" \
  >"$cg/blkio.throttle.read_bps_device"
"$bin" -q "${settings[@]}" --no-save "$target" >/dev/null
request_bytes=$(awk -v d="$majmin" '$1 == d && $2 == "Read" { print $3 }' \
  "$cg/blkio.throttle.io_service_bytes" "$cg/blkio.throttle.io_serviced" |
  paste -sd' ' | awk '{ printf "%d", $1 / $2 }')
if [ "$steady" -eq 1 ]; then
  unslow() { limit "$rate_mbps"; }
  echo "device: ext4 on $loop over a memory file, reads held to $rate_mbps MB/s and as many" \
    "requests of $request_bytes bytes"
else
  unslow() { limit 0; }
  echo "device: ext4 on $loop over a file on $(df --output=source,fstype "$2" | tail -1 | tr -s ' ')," \
    "direct I/O; requests of $request_bytes bytes"
fi
# A slowdown of pct: the device held to (1 - pct/100) of the steady rate, or of the disk's median
# rate in the baseline; on the disk it binds only where the disk is not slower by itself, and the
# change that the gates saw is printed beside it.
slow() { limit "$(python3 -c "print(${rate_mbps_slowed_from:-$rate_mbps} * (1 - $1 / 100))")"; }
describe() { python3 -c "print('held to %.1f MB/s' % (${rate_mbps_slowed_from:-$rate_mbps} * (1 - $1 / 100)))"; }
unslow
hist="$work/history.sqlite"

run() { "$bin" -q "${settings[@]}" --history-file "$hist" "$target" >/dev/null; }
# The gate's exit code; the figures of each gate go to gates.jsonl. As in CI, a run of the same
# settings is kept and joins the next gates' baseline; a slowed-down run is not kept.
gate() {  # [--no-save]
  local rc=0
  "$bin" gate "$target" --baseline last:5 -q "$@" "${gate_args[@]}" --format json \
    --history-file "$hist" "${settings[@]}" >"$work/gate.json" || rc=$?
  cat "$work/gate.json" >>"$work/gates.jsonl"
  return $rc
}

echo "settings: ${settings[*]}; gate: --baseline last:5 ${gate_args[*]}; $tries tries per case"
for _ in 1 2 3 4 5; do run; done
"$bin" export 1 --format json --history-file "$hist" >"$work/last.json"
read -r lat_us mbps < <("$bin" gate --baseline last:5 --against "$work/last.json" \
  --history-file "$hist" --format json --ignore-fingerprint | python3 -c '
import json, sys
r = json.load(sys.stdin)
f = {f["figure"]: f["baseline"] for f in r["figures"]}
print(f["lat_us"], f["mbps"])')
echo "baseline: median of 5 runs, $mbps MB/s, latency $lat_us us per request"
[ "$steady" -eq 1 ] || rate_mbps_slowed_from=$mbps

count_catches() {  # label, slowdown in percent (none: runs of the same settings, kept)
  local label=$1 pct=${2:-} caught=0 i rc
  : >"$work/gates.jsonl"
  for ((i = 0; i < tries; i++)); do
    rc=0
    if [ -z "$pct" ]; then
      gate || rc=$?
    else
      # A fresh run of the same settings first, so that the baseline is of the same minutes as the
      # slowed-down run, whatever else this machine is doing.
      run
      slow "$pct"
      gate --no-save || rc=$?
      unslow
    fi
    case $rc in
      0) ;;
      1) caught=$((caught + 1)) ;;
      *) echo "$0: gate failed with $rc" >&2; exit 1 ;;
    esac
  done
  python3 - "$work/gates.jsonl" "$label" "$caught" "$tries" <<'PY'
import json, statistics, sys
path, label, caught, tries = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
docs, text, dec, at = [], open(path).read(), json.JSONDecoder(), 0
while at < len(text.strip()):
    while text[at].isspace(): at += 1
    doc, at = dec.raw_decode(text, at); docs.append(doc)
mbps = [f for d in docs for f in d["figures"] if f["figure"] == "mbps"]
med = lambda key: statistics.median(f[key] for f in mbps)
print("%-34s %2d of %d gates failed; MB/s change %+.1f%%, noise %.1f%%, sees beyond %.1f%% (medians)"
      % (label, caught, tries, med("change_pct"), med("noise_pct"), med("sees_pct")))
PY
}

count_catches "same settings, not slowed"
for pct in $slowdowns; do
  count_catches "slowdown $pct% ($(describe "$pct"))" "$pct"
done

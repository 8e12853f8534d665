#!/usr/bin/env bash
# The playbook's time and the controller's memory on N network-namespace hosts, each with a real
# sshd on one bridge, at the shipped ansible.cfg (forks, pipelining, the free strategy):
#   sudo bench/fleet_scale.sh BUILD [HOSTS[:FORKS]]...   (default: 6 12)
# Each host measures one short test (64 MiB, 4K Q1 reads, 1 s), so that what is timed is the
# playbook's own cost; a real run's length adds to the measure phase as it is. Per round it prints
# the wall time, the span of each phase (from the first host's start of its tasks to the last
# host's end, from the json callback), the controller's CPU time, and its memory sampled from
# /proc every 0.1 s: the sum of the resident sets of every process in the controller's
# namespace at its peak, the most processes at once, and the largest single one.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "fleet_scale.sh: needs root (namespaces, sshd)" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- 6 12
s=$(mktemp -d /tmp/kvbench-fleet.XXXXXX)
ns="kvb$(basename "$s" | cut -d. -f2)"
made_ns=()
cleanup() {
  set +e
  for pidfile in "$s"/sshd-*.pid; do [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null; done
  for n in "${made_ns[@]}"; do
    for pid in $(ip netns pids "$n" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  done
  for n in "${made_ns[@]}"; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$s"
}
trap cleanup EXIT
trap "exit 130" INT; trap "exit 143" TERM

cmake --install "$build" --prefix "$s/stage" >/dev/null
bin="$s/stage/bin/kvdiskbench"
ssh-keygen -q -t ed25519 -N '' -f "$s/client_key"
ssh-keygen -q -t ed25519 -N '' -f "$s/host_key"
cp "$s/client_key.pub" "$s/authorized_keys"
mkdir -p /run/sshd
ip netns add "$ns-ctl" && made_ns+=("$ns-ctl")
ip -n "$ns-ctl" link set lo up
ip -n "$ns-ctl" link add br0 type bridge
ip -n "$ns-ctl" addr add 10.87.0.1/16 dev br0
ip -n "$ns-ctl" link set br0 up
hosts_made=0
add_host() {  # index
  local i=$1 h="h$1" addr="10.87.$(($1 / 200 + 1)).$(($1 % 200 + 10))"
  ip netns add "$ns-$h" && made_ns+=("$ns-$h")
  ip -n "$ns-ctl" link add "v$i" type veth peer name eth0 netns "$ns-$h"
  ip -n "$ns-ctl" link set "v$i" master br0 up
  ip -n "$ns-$h" link set lo up
  ip -n "$ns-$h" addr add "$addr/16" dev eth0
  ip -n "$ns-$h" link set eth0 up
  mkdir -p "$s/$h/dir" "$s/$h/opt" "$s/$h/work"
  cat >"$s/sshd-$h.config" <<CONF
ListenAddress $addr
HostKey $s/host_key
AuthorizedKeysFile $s/authorized_keys
PidFile $s/sshd-$h.pid
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
MaxStartups 100
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
  ip netns exec "$ns-$h" /usr/sbin/sshd -f "$s/sshd-$h.config" -E "$s/sshd-$h.log"
  echo "    $h: {ansible_host: $addr, kvdiskbench_prefix: $s/$h/opt, kvdiskbench_workdir: $s/$h/work, kvdiskbench_dirs: [$s/$h/dir]}" \
    >>"$s/hosts.yml"
}

export ANSIBLE_CONFIG="$src/deploy/ansible/ansible.cfg" ANSIBLE_HOME="$s/ansible/home" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_LOCAL_TEMP="$s/ansible/local" ANSIBLE_REMOTE_TEMP="$s/ansible/remote" \
  ANSIBLE_SSH_CONTROL_PATH_DIR="$s/ansible/cp" \
  ANSIBLE_STDOUT_CALLBACK=ansible.posix.json
round=0
for spec in "$@"; do
  n=${spec%%:*} forks=${spec#*:}
  [ "$forks" != "$spec" ] || forks=""
  while [ "$hosts_made" -lt "$n" ]; do
    hosts_made=$((hosts_made + 1))
    add_host "$hosts_made"
  done
  round=$((round + 1))
  {
    echo "all:"
    echo "  vars:"
    echo "    ansible_user: root"
    echo "    ansible_ssh_private_key_file: $s/client_key"
    echo "    ansible_ssh_common_args: -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o LogLevel=ERROR"
    echo "    ansible_python_interpreter: /usr/bin/python3"
    echo "    kvdiskbench_binary: $bin"
    echo "    kvdiskbench_controller: $bin"
    echo "    kvdiskbench_results: $s/results"
    echo "    kvdiskbench_history_file: $s/history.sqlite"
    echo "    kvdiskbench_options: {size: 64, tests: 'rnd4k-q1t1:read', duration: 1}"
    echo "  hosts:"
    head -n "$n" "$s/hosts.yml"
  } >"$s/inventory.yml"
  t0=$EPOCHREALTIME
  ip netns exec "$ns-ctl" /usr/bin/time -v -o "$s/time.txt" ansible-playbook -i "$s/inventory.yml" \
    ${forks:+--forks "$forks"} -e "kvdiskbench_round=scale-$round" "$src/deploy/ansible/fleet.yml" \
    >"$s/play.json" 2>"$s/play.err" &
  play=$!
  peak_kib=0 peak_procs=0 biggest_kib=0
  while kill -0 "$play" 2>/dev/null; do
    sum=0 procs=0
    for pid in $(ip netns pids "$ns-ctl" 2>/dev/null); do
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || continue
      [ -n "$rss" ] || continue
      sum=$((sum + rss)) procs=$((procs + 1))
      [ "$rss" -le "$biggest_kib" ] || biggest_kib=$rss
    done
    [ "$sum" -le "$peak_kib" ] || peak_kib=$sum
    [ "$procs" -le "$peak_procs" ] || peak_procs=$procs
    sleep 0.1
  done
  rc=0
  wait "$play" || rc=$?
  wall=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  [ "$rc" -eq 0 ] || { echo "round of $n hosts: exit $rc" >&2; cat "$s/play.err" >&2; tail -c 3000 "$s/play.json" >&2; exit 1; }
  cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {y = $2} END {printf "%.1f", u + y}' "$s/time.txt")
  echo "$n hosts, forks ${forks:-as ansible.cfg}: wall ${wall} s, controller CPU ${cpu} s," \
    "peak memory $((peak_kib / 1024)) MiB in $peak_procs processes (largest $((biggest_kib / 1024)) MiB)"
  python3 - "$s/play.json" <<'PY'
import datetime, json, sys
phases = {"main.yml": "setup", "options.yml": "setup", "install.yml": "install",
          "measure.yml": "measure", "measure_one.yml": "measure", "collect.yml": "collect",
          "schedule.yml": "schedule (skipped)", "import.yml": "import"}
spans = {}
when = lambda t: datetime.datetime.fromisoformat(t.replace("Z", "+00:00")).timestamp()
for play in json.load(open(sys.argv[1]))["plays"]:
    # fleet.yml's own tasks: the round's start, the role's implicit ones, the report after the import.
    phases["fleet.yml"] = {"Start the round": "round start", "Measure the hosts": "setup"}.get(play["play"]["name"], "report")
    for task in play["tasks"]:
        d = task["task"]["duration"]
        if "end" not in d:
            continue
        f = task["task"]["path"].rsplit("/", 1)[-1].split(":")[0]
        name = phases.get(f, f)
        a, b = when(d["start"]), when(d["end"])
        lo, hi = spans.get(name, (a, b))
        spans[name] = (min(lo, a), max(hi, b))
first = min(a for a, _ in spans.values())
for name, (a, b) in sorted(spans.items(), key=lambda kv: kv[1][0]):
    print("  %-24s %6.1f s (from %5.1f s)" % (name, b - a, a - first))
PY
done

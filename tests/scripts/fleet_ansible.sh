#!/usr/bin/env bash
# The playbook on a fleet of network namespaces, each a host with a real sshd on a bridge that
# this test makes, driven by the real ansible-playbook from a namespace of its own with the
# configuration shipped beside the playbook: four healthy hosts, one whose volume answers every
# read late (the fault file system's delay switch), one whose volume answers reads with EIO
# (refused by the checks before starting), one that nobody answers for, and one whose link is
# dropped (nftables) while it measures. The round ends with the lost host named, the others'
# records imported and the round's manifest saying why each host without a result has none, while
# what a hostile host put in its work folder (a manifest of its own, a record in another host's
# name) is refused and stays on it; the next round, limited to the lost host, brings its stranded
# record home and imports it; a misspelt option, or a value with a newline, stops the play before
# any host is touched; check mode reads the versions; and an interrupted playbook leaves no test
# file.
set -euo pipefail
src=$2
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
[ "$(id -u)" -eq 0 ] || kv_skip "network namespaces and sshd need root"
command -v ansible-playbook >/dev/null || kv_skip "no ansible-playbook (Debian's ansible)"
[ -x /usr/sbin/sshd ] || kv_skip "no /usr/sbin/sshd (Debian's openssh-server)"
command -v nft >/dev/null || kv_skip "no nft (Debian's nftables)"
faultfs="$1/tests/kvdb_faultfs"
[ -x "$faultfs" ] && [ -e /dev/fuse ] || kv_skip "no fault file system in this build or no /dev/fuse"
# A sanitizer's runtime settings do not travel over ssh to the hosts' runs.
[ -z "$(kv_sanitizers "$1")" ] || kv_skip "a sanitizer build"

s=$(mktemp -d /tmp/kvfleet.XXXXXX)
ns="kvf$(basename "$s" | cut -d. -f2)"  # unique per run, as the directory is
ctl="$ns-ctl"
hosts=(h1 h2 h3 h4 slow eio gone lost)
made_ns=()
fs_pids=()
loop=""
play=""
cleanup() {
  set +e
  # A playbook still running (the script was interrupted) is interrupted too, as at a terminal.
  if [ -n "$play" ] && kill -0 "$play" 2>/dev/null; then
    kill -INT -- "-$play" 2>/dev/null || kill -INT "$play"
    wait "$play"
  fi
  for pidfile in "$s"/sshd-*.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  done
  # The controller's kept SSH connections and a lost host's run that goes on by itself.
  for n in "${made_ns[@]}"; do
    for pid in $(ip netns pids "$n" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  done
  for fd in 7 8; do eval "exec $fd>&-" 2>/dev/null; done
  for pid in "${fs_pids[@]}"; do wait "$pid" 2>/dev/null; done
  for m in "$v"/slow/dir "$v"/eio/dir; do
    grep -qF " $m " /proc/self/mountinfo && { fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m"; }
  done
  for n in "${made_ns[@]}"; do ip netns del "$n" 2>/dev/null; done
  grep -qF " $v " /proc/self/mountinfo && umount "$v"
  [ -n "$loop" ] && losetup -d "$loop"
  # The loop device lets go of its file a moment after it is detached; a lazy unmount frees the
  # memory once it has.
  for _ in $(seq 100); do
    grep -qF " $s/mem " /proc/self/mountinfo || break
    umount "$s/mem" 2>/dev/null || sleep 0.1
  done
  grep -qF " $s/mem " /proc/self/mountinfo && umount -l "$s/mem"
  rm -rf "$s"
}
trap cleanup EXIT
# A signal ends the script through its EXIT trap, so that nothing it made outlives it.
trap "exit 129" HUP; trap "exit 130" INT; trap "exit 143" TERM

# Every host's volume on one ext4 file system on a loop device over memory: the same disk for
# all, and one that other work on this machine does not slow down.
v="$s/vol"
mkdir -p "$s/mem" "$v"
mount -t tmpfs -o size=700m tmpfs "$s/mem"
truncate -s 640M "$s/mem/disk.img"
mkfs.ext4 -q "$s/mem/disk.img"
loop=$(losetup -f --show "$s/mem/disk.img")
mount "$loop" "$v"

# Mounted before the hosts' sshd start: each of them copies the mounts it sees then.
# The two fault file systems, each switched through its own input.
start_faultfs() {  # host, fd
  mkdir -p "$s/$1"
  mkdir -p "$v/$1/backing" "$v/$1/dir"
  mkfifo "$s/$1/fs.in"
  "$faultfs" "$v/$1/backing" "$v/$1/dir" <"$s/$1/fs.in" >"$s/$1/fs.out" 2>&1 &
  fs_pids+=($!)
  eval "exec $2>\"$s/$1/fs.in\""
  for _ in $(seq 200); do grep -q '^ready' "$s/$1/fs.out" && return 0; sleep 0.05; done
  kv_fail "the fault file system of $1 did not mount: $(cat "$s/$1/fs.out")"
}
start_faultfs slow 7
start_faultfs eio 8
# Every read of the slow host is answered 100 ms late: its 4K reads run at some 40 KB/s.
echo "read delay 100" >&7
echo "read eio 0" >&8

# The controller's namespace holds the bridge; each host's veth ends in it. No address leaves
# these namespaces.
ip netns add "$ctl" && made_ns+=("$ctl")
ip -n "$ctl" link set lo up
ip -n "$ctl" link add br0 type bridge
ip -n "$ctl" addr add 10.88.0.1/24 dev br0
ip -n "$ctl" link set br0 up
ssh-keygen -q -t ed25519 -N '' -f "$s/client_key"
ssh-keygen -q -t ed25519 -N '' -f "$s/host_key"
cp "$s/client_key.pub" "$s/authorized_keys"
mkdir -p /run/sshd
for i in "${!hosts[@]}"; do
  h=${hosts[$i]}
  addr=10.88.0.$((11 + i))
  ip netns add "$ns-$h" && made_ns+=("$ns-$h")
  ip -n "$ctl" link add "v$i" type veth peer name eth0 netns "$ns-$h"
  ip -n "$ctl" link set "v$i" master br0 up
  ip -n "$ns-$h" link set lo up
  ip -n "$ns-$h" addr add "$addr/24" dev eth0
  ip -n "$ns-$h" link set eth0 up
  mkdir -p "$v/$h/dir" "$s/$h/opt" "$s/$h/work"
  echo "$h $addr" >>"$s/addresses"
  [ "$h" = gone ] && continue  # reachable on the bridge, but nothing listens
  cat >"$s/sshd-$h.config" <<CONF
ListenAddress $addr
HostKey $s/host_key
AuthorizedKeysFile $s/authorized_keys
PidFile $s/sshd-$h.pid
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
  ip netns exec "$ns-$h" /usr/sbin/sshd -f "$s/sshd-$h.config" -E "$s/sshd-$h.log"
done

# The program as an installation lays it out, bin/ and lib/ side by side, and moved after it:
# an installed tree runs from wherever it is put.
cmake --install "$1" --prefix "$s/installed" >/dev/null
mv "$s/installed" "$s/stage"
bin="$s/stage/bin/kvdiskbench"
(cd / && env -u LD_LIBRARY_PATH "$bin" --version) >/dev/null || kv_fail "a moved installed tree does not run"
hist="$s/history.sqlite"
{
  echo "all:"
  echo "  vars:"
  echo "    ansible_user: root"
  echo "    ansible_become_method: su"
  echo "    ansible_ssh_private_key_file: $s/client_key"
  echo "    ansible_ssh_common_args: -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o LogLevel=ERROR"
  echo "    ansible_python_interpreter: /usr/bin/python3"
  echo "    kvdiskbench_binary: $bin"
  echo "    kvdiskbench_controller: $bin"
  echo "    kvdiskbench_results: $s/results"
  echo "    kvdiskbench_history_file: $hist"
  echo "    kvdiskbench_options: {size: 64, tests: 'rnd4k-q1t1:read', duration: 2, passes: 1}"
  echo "  hosts:"
  while read -r h addr; do
    echo "    $h: {ansible_host: $addr, kvdiskbench_prefix: $s/$h/opt, kvdiskbench_workdir: $s/$h/work,"
    # Long enough to be measuring still when its link goes.
    [ "$h" = lost ] && echo "         kvdiskbench_options: {size: 64, tests: 'rnd4k-q1t1:read', duration: 20},"
    echo "         kvdiskbench_dirs: [$v/$h/dir]}"
  done <"$s/addresses"
} >"$s/inventory.yml"
# The kept connections are this run's own: another run's hosts have the same addresses.
export ANSIBLE_CONFIG="$src/deploy/ansible/ansible.cfg" ANSIBLE_HOME="$s/ansible/home" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_LOCAL_TEMP="$s/ansible/local" ANSIBLE_REMOTE_TEMP="$s/ansible/remote" \
  ANSIBLE_SSH_CONTROL_PATH_DIR="$s/ansible/cp"
# Each playbook runs in a process group of its own, waited for so that a signal to this script
# is taken at once: SIGINT to the group is Ctrl-C at a terminal.
playbook() {  # output file, extra ansible-playbook arguments...
  local out=$1
  shift
  setsid bash -c 'exec "$@"' playbook ip netns exec "$ctl" ansible-playbook -i "$s/inventory.yml" \
    "$src/deploy/ansible/fleet.yml" "$@" >"$out" 2>&1 &
  play=$!
}

# The kvdiskbench runs in these hosts' own namespaces, whatever else runs on this machine.
host_runs() {  # host...
  local h pid cmd
  for h; do
    for pid in $(ip netns pids "$ns-$h" 2>/dev/null); do
      cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
      case $cmd in "$s/$h/opt/bin/kvdiskbench "*) echo "$h: $cmd" ;; esac
    done
  done
}

# A record left by an earlier run that the import refuses stays on its host.
mkdir -p "$s/h2/work"
echo '{"kind": "kvdiskbench-run", "cut short' >"$s/h2/work/h2-old.json"
# The slow host is hostile too: it sorts after the controller's manifest and brings a manifest of
# its own and a real record in h1's name, started later than any run of this round.
mkdir -p "$v/forge"
"$bin" -q -s 64 -t rnd4k-q1t1:read -d 1 --no-save --label h1 --round round-1 --format record "$v/forge" \
  >"$s/forged.json" || kv_fail "the forged record's run failed"
python3 - "$s/forged.json" "$s/slow/work" <<'PY'
import json, sys
record = json.load(open(sys.argv[1]))
record["started_utc"] = "2099-01-01T00:00:00Z"
json.dump(record, open(sys.argv[2] + "/h1-round-1-0.json", "w"))
json.dump({"kind": "kvdiskbench-round", "round": "round-1", "started_utc": "2099-01-01T00:00:00Z",
           "hosts": [{"name": "ghost", "state": "measured", "why": ""}]},
          open(sys.argv[2] + "/kvdiskbench-round.json", "w"))
PY
forged_uid=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["uid"])' "$s/forged.json")

# The playbook's first round, and the lost host's link dropped 2 s after its run began.
playbook "$s/play.out" -e kvdiskbench_round=round-1
for _ in $(seq 1200); do
  [ -e "$v/lost/dir/kvdiskbench.tmp" ] && break
  kill -0 "$play" 2>/dev/null || kv_fail "the playbook ended before the lost host measured: $(cat "$s/play.out")"
  sleep 0.1
done
[ -e "$v/lost/dir/kvdiskbench.tmp" ] || kv_fail "the lost host did not begin: $(cat "$s/play.out")"
sleep 2
ip netns exec "$ns-lost" nft -f - <<'NFT'
table inet lost {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
NFT
dropped=$(date +%s)
# The deadline only catches a hang: the keep-alives of the shipped configuration end it sooner.
for _ in $(seq 1800); do
  grep -q '^fatal: \[lost\]: UNREACHABLE' "$s/play.out" && break
  kill -0 "$play" 2>/dev/null || break
  sleep 0.1
done
lost_after=$(($(date +%s) - dropped))
grep -q '^fatal: \[lost\]: UNREACHABLE' "$s/play.out" || kv_fail "the lost host is not named unreachable:"$'\n'"$(cat "$s/play.out")"
[ "$lost_after" -le 60 ] || kv_fail "the lost host was named unreachable only ${lost_after} s after its link was dropped"
echo "lost host named unreachable ${lost_after} s after its link was dropped"
rc=0
wait "$play" || rc=$?
play=""
[ "$rc" -ne 0 ] || kv_fail "the playbook passed over a failing and an unreachable host"
out=$(cat "$s/play.out")
grep -Eq '^gone +: .*unreachable=1' <<<"$out" && grep -Eq '^lost +: .*unreachable=1' <<<"$out" &&
  grep -Eq '^eio +: .*failed=1' <<<"$out" || kv_fail "the hosts without a result are not reported:"$'\n'"$out"
# Its check before starting meets the EIO: the directory is refused with kvdiskbench's own words.
grep -Fq "$v/eio/dir: exit code 2: kvdiskbench: a trial write in '$v/eio/dir' failed: Input/output error" <<<"$out" ||
  kv_fail "the failing directory is not reported with its cause:"$'\n'"$out"
round="$s/results/round-1"
for h in h1 h2 h3 h4 slow; do
  grep -Eq "^$h +: .*failed=0" <<<"$out" || kv_fail "$h failed:"$'\n'"$out"
  ls "$round/$h/"*.json >/dev/null 2>&1 || kv_fail "no record came home from $h"
  case $h in
    h2) kept=h2-old.json ;;
    slow) kept=$'h1-round-1-0.json\nkvdiskbench-round.json' ;;
    *) kept="" ;;
  esac
  [ "$(ls "$s/$h/work")" = "$kept" ] || kv_fail "$h keeps records that were imported: $(ls "$s/$h/work")"
done
grep -q "Imported 5 runs, 0 stored already, 3 files skipped" <<<"$out" || kv_fail "the import:"$'\n'"$out"
grep -q "$s/h2/work/h2-old.json stays on h2: .*h2-old.json: skipped: " <<<"$out" ||
  kv_fail "the refused record is not named:"$'\n'"$out"
grep -q "$s/slow/work/h1-round-1-0.json stays on slow: .*: skipped: the record says it is from h1 but came home in the folder of slow" <<<"$out" &&
  grep -q "$s/slow/work/kvdiskbench-round.json stays on slow: .*: skipped: a round's manifest is read only from its round's folder, $round\"" <<<"$out" ||
  kv_fail "the hostile host's files are not refused and named:"$'\n'"$out"
python3 - "$round/kvdiskbench-round.json" "$round" <<'PY' || kv_fail "the round's manifest: $(cat "$round/kvdiskbench-round.json")"
import glob, json, re, sys
manifest = json.load(open(sys.argv[1]))
assert manifest["kind"] == "kvdiskbench-round" and manifest["round"] == "round-1", manifest
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", manifest["started_utc"]), manifest
states = {h["name"]: (h["state"], h["why"]) for h in manifest["hosts"]}
assert sorted(states) == ["eio", "gone", "h1", "h2", "h3", "h4", "lost", "slow"], states
for h in ["h1", "h2", "h3", "h4", "slow"]:
    assert states[h] == ("measured", ""), (h, states[h])
assert states["gone"][0] == states["lost"][0] == "unreachable" and states["lost"][1], states
assert states["eio"][0] == "refused" and "Input/output error" in states["eio"][1], states["eio"]
for path in glob.glob(sys.argv[2] + "/*/*.json"):
    if not path.endswith(("/kvdiskbench-round.json", "/h2-old.json")):
        assert json.load(open(path))["round"] == "round-1", path
assert not glob.glob(sys.argv[2] + "/lost/*"), "a record of the lost host in its lost round"
PY

# The default report is this round: the lost host listed without a result, with no figures.
"$bin" fleet --history-file "$hist" >"$s/fleet.txt" || kv_fail "fleet failed"
grep -q "round-1" "$s/fleet.txt" && grep -Eq "^  lost: unreachable: the link was lost" "$s/fleet.txt" &&
  grep -Eq "^  gone: unreachable: " "$s/fleet.txt" && ! grep -Eq "^lost " "$s/fleet.txt" ||
  kv_fail "the default report:"$'\n'"$(cat "$s/fleet.txt")"
"$bin" fleet --history-file "$hist" --format json >"$s/fleet.json" || kv_fail "fleet failed"
python3 - "$s/fleet.json" <<'PY' || kv_fail "the fleet report: $(cat "$s/fleet.json")"
import json, sys
report = json.load(open(sys.argv[1]))
hosts = {h["name"]: h for h in report["hosts"]}
assert report["round"] == "round-1", report["round"]
assert sorted(hosts) == ["h1", "h2", "h3", "h4", "slow"], sorted(hosts)
missing = {m["name"]: m["state"] for m in report["missing"]}
assert missing == {"eio": "refused", "gone": "unreachable", "lost": "unreachable"}, missing
slow = hosts["slow"]["tests"][0]
assert slow["measured"] and slow["outlier"] and slow["diff_pct"] < -50, slow
for h in ["h1", "h2", "h3", "h4"]:
    assert hosts[h]["tests"][0]["measured"], hosts[h]
assert not hosts["h1"]["started_utc"].startswith("2099"), hosts["h1"]
PY
python3 -c 'import sqlite3, sys; sys.exit(sqlite3.connect(sys.argv[1]).execute(
  "SELECT count(*) FROM runs WHERE instr(record, ?)", (sys.argv[2],)).fetchone()[0])' "$hist" "$forged_uid" ||
  kv_fail "the forged record was stored"

# Each host's folder given on its own is still that host's.
rc=0; "$bin" import --history-file "$hist" "$round"/*/ >"$s/again.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] && grep -q "^Imported 0 runs, 5 stored already, 3 files skipped" "$s/again.out" ||
  kv_fail "the second import: exit $rc: $(cat "$s/again.out")"
first=$(ls "$round/h1/"*.json | head -1)
head -c 200 "$first" >"$round/h1/damaged.json"
rc=0; "$bin" import --history-file "$hist" "$round"/*/ >"$s/third.out" 2>"$s/third.err" || rc=$?
[ "$rc" -eq 1 ] && grep -q "h1/damaged.json: skipped:" "$s/third.err" &&
  grep -q "^Imported 0 runs, 5 stored already, 4 files skipped" "$s/third.out" ||
  kv_fail "the damaged record: exit $rc: $(cat "$s/third.out" "$s/third.err")"

# The lost host's run went on alone and left its record; with the link back, the next round,
# limited to that host, brings it home beside the new one and imports both.
for _ in $(seq 600); do
  ls "$s/lost/work/"*.json >/dev/null 2>&1 && break
  sleep 0.1
done
ls "$s/lost/work/"*.json >/dev/null 2>&1 || kv_fail "the lost host's run left no record"
ip netns exec "$ns-lost" nft delete table inet lost
playbook "$s/limited.out" --limit lost -e kvdiskbench_round=round-2 \
  -e "{\"kvdiskbench_options\": {\"size\": 64, \"tests\": \"rnd4k-q1t1:read\", \"duration\": 1}}"
rc=0; wait "$play" || rc=$?; play=""
[ "$rc" -eq 0 ] && grep -q "Imported 2 runs, 0 stored already" "$s/limited.out" ||
  kv_fail "the limited round: exit $rc:"$'\n'"$(cat "$s/limited.out")"
[ "$(ls "$s/results/round-2/lost/"*.json | wc -l)" -eq 2 ] && [ -z "$(ls "$s/lost/work")" ] ||
  kv_fail "the lost host's records: $(ls "$s/results/round-2/lost/" "$s/lost/work")"
python3 - "$s/results/round-2/lost" <<'PY' || kv_fail "the lost host's records are not of their rounds"
import glob, json, sys
rounds = sorted(json.load(open(p))["round"] for p in glob.glob(sys.argv[1] + "/*.json"))
assert rounds == ["round-1", "round-2"], rounds
PY
# The default report is now the second round, and the first has the lost host's figures.
"$bin" fleet --history-file "$hist" --format json >"$s/fleet2.json" &&
  "$bin" fleet --history-file "$hist" --round round-1 --format json >"$s/fleet1.json" || kv_fail "fleet failed"
python3 - "$s/fleet2.json" "$s/fleet1.json" <<'PY' || kv_fail "the reports after the next round"
import json, sys
latest, first = (json.load(open(p)) for p in sys.argv[1:])
assert latest["round"] == "round-2" and [h["name"] for h in latest["hosts"]] == ["lost"], latest
lost = [h for h in first["hosts"] if h["name"] == "lost"]
assert lost and lost[0]["tests"][0]["measured"], first["hosts"]
PY

# A misspelt option, an empty list of directories and a value that would write a line of its own
# into the schedule's files stop the play before any host is touched.
for bad in '{"kvdiskbench_options": {"sise": 64}}' '{"kvdiskbench_dirs": []}' \
  '{"kvdiskbench_dirs": ["/srv/a\nExecStartPre=/bin/touch /tmp/owned"]}' \
  '{"kvdiskbench_schedule_textfile": "/var/lib/prom\nhistory = /tmp/other.sqlite"}' \
  '{"kvdiskbench_options": {"tests": "seq1m-q8t1\u001b[2J"}}'; do
  playbook "$s/bad.out" --limit h1 -e "$bad"
  rc=0; wait "$play" || rc=$?; play=""
  [ "$rc" -ne 0 ] && ! grep -q "TASK \[kvdiskbench : \(Make the host's folders\|Measure\)\]" "$s/bad.out" &&
    grep -Eq "sise|kvdiskbench_dirs" "$s/bad.out" || kv_fail "$bad: exit $rc:"$'\n'"$(cat "$s/bad.out")"
done
# Check mode reads both versions and compares them; it measures nothing.
playbook "$s/check.out" --check --limit h1
rc=0; wait "$play" || rc=$?; play=""
[ "$rc" -eq 0 ] && grep -A1 "Read the host's version" "$s/check.out" | grep -q '^ok: \[h1\]' &&
  ! ls "$s/h1/work/"*.json >/dev/null 2>&1 || kv_fail "check mode: exit $rc:"$'\n'"$(cat "$s/check.out")"

# Interrupted while every healthy host runs a long test: the hosts' runs are cancelled and take
# their test files with them, well before the tests would have ended.
echo "clear" >&7
playbook "$s/interrupted.out" --limit h1,h2,h3,h4 \
  -e "{\"kvdiskbench_options\": {\"size\": 64, \"tests\": \"rnd4k-q1t1:read\", \"duration\": 60}}"
for _ in $(seq 1200); do
  n=0
  for h in h1 h2 h3 h4; do [ -e "$v/$h/dir/kvdiskbench.tmp" ] && n=$((n + 1)); done
  [ "$n" -eq 4 ] && break
  kill -0 "$play" 2>/dev/null || kv_fail "the playbook ended before the runs began: $(cat "$s/interrupted.out")"
  sleep 0.1
done
[ "$n" -eq 4 ] || kv_fail "the runs did not begin on every host: $(cat "$s/interrupted.out")"
# The role passes what the options set and nothing else: the passes left out are kvdiskbench's own.
runs=$(host_runs h1 h2 h3 h4)
[ "$(grep -c -- "--size 64 --tests rnd4k-q1t1:read --duration 60 " <<<"$runs")" -eq 4 ] &&
  ! grep -q -- "--passes" <<<"$runs" || kv_fail "the runs' options are not the inventory's:"$'\n'"$runs"
kill -INT -- "-$play"
wait "$play" || true
play=""
# Well within the 60 s test: only a cancel ends the runs this soon.
for _ in $(seq 400); do
  left=$(ls "$v"/h?/dir/kvdiskbench.tmp 2>/dev/null || true)
  running=$(host_runs h1 h2 h3 h4)
  [ -z "$left" ] && [ -z "$running" ] && break
  sleep 0.1
done
[ -z "$left" ] || kv_fail "test files left after the interrupt: $left"
[ -z "$running" ] || kv_fail "runs still going after the interrupt: $running"
echo "fleet over ssh: ok"

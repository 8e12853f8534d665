#!/usr/bin/env bash
# The Ansible role's package mode from the real .deb files, on a host with a root of its own: a
# network namespace whose real sshd runs chrooted into a throwaway root (an overlay over this
# system's root in a private mount namespace, as debian.sh makes one). The playbook installs the
# library and the tool together, leaves no copied package behind, measures and imports, and writes
# the schedule's configuration and drop-in, which the installed runner accepts and runs; the
# cleanup removes the packages and the files again.
# Usage: fleet.sh PACKAGES_DIR SOURCE_DIR SCRATCH_PARENT
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
packages=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
version=$(sed -n 's/^project(kelvoran-diskbench VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
debs=("$packages/libkelvoran-diskbench${version%%.*}_$version-1_amd64.deb" "$packages/kvdiskbench_$version-1_amd64.deb")
for deb in "${debs[@]}"; do [ -f "$deb" ] || kv_fail "no package $deb"; done
[ "$(id -u)" -eq 0 ] || kv_skip "network and mount namespaces and sshd need root"
command -v ansible-playbook >/dev/null || kv_skip "no ansible-playbook (Debian's ansible)"
[ -x /usr/sbin/sshd ] || kv_skip "no /usr/sbin/sshd (Debian's openssh-server)"

s=$(mktemp -d /tmp/kvfleetpkg.XXXXXX)
ns="kvp$(basename "$s" | cut -d. -f2)"
made_ns=()
cleanup() {
  set +e
  [ -f "$s/sshd.pid" ] && kill "$(cat "$s/sshd.pid")" 2>/dev/null
  # The sessions' processes hold the host's mount namespace, and with it its root.
  for n in "${made_ns[@]}"; do
    for pid in $(ip netns pids "$n" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  done
  for n in "${made_ns[@]}"; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$s"
}
trap cleanup EXIT
trap "exit 129" HUP; trap "exit 130" INT; trap "exit 143" TERM

ip netns add "$ns-ctl" && made_ns+=("$ns-ctl")
ip netns add "$ns-pkg" && made_ns+=("$ns-pkg")
ip -n "$ns-ctl" link add eth0 type veth peer name eth0 netns "$ns-pkg"
for n in ctl pkg; do ip -n "$ns-$n" link set lo up; done
ip -n "$ns-ctl" addr add 10.89.0.1/24 dev eth0 && ip -n "$ns-ctl" link set eth0 up
ip -n "$ns-pkg" addr add 10.89.0.2/24 dev eth0 && ip -n "$ns-pkg" link set eth0 up
ssh-keygen -q -t ed25519 -N '' -f "$s/client_key"
ssh-keygen -q -t ed25519 -N '' -f "$s/host_key"
cp "$s/client_key.pub" "$s/authorized_keys"
cat >"$s/sshd.config" <<CONF
ListenAddress 10.89.0.2
HostKey $s/host_key
AuthorizedKeysFile $s/authorized_keys
PidFile $s/sshd.pid
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
# The scratch folder is the same path inside the host's root, on this system's disk (direct I/O
# needs one): the measured directory, the textfile folder and sshd's files are seen from both.
mkdir -p "$s/layers" "$s/root" "$s/data" "$s/textfile"
ip netns exec "$ns-pkg" unshare -m --propagation private env S="$s" bash -s <<'HOST' || kv_fail "the host's root"
set -euo pipefail
mount -t tmpfs kvdb-layers "$S/layers"
mkdir "$S/layers/upper" "$S/layers/work"
mount -t overlay kvdb-root -o "lowerdir=/,upperdir=$S/layers/upper,workdir=$S/layers/work" "$S/root"
for fs in proc sys dev; do mount --rbind "/$fs" "$S/root/$fs"; done
mount -t tmpfs kvdb-run "$S/root/run"
mkdir -p "$S/root$S" "$S/root/run/sshd"
# A fresh root's shell: sessions do not run what this machine's own root starts its shells with.
: >"$S/root/root/.bashrc"
mount --bind "$S" "$S/root$S"
chroot "$S/root" /usr/sbin/sshd -f "$S/sshd.config" -E "$S/sshd.log"
HOST
on_host() {  # command... (run through ssh in the host's own root)
  ip netns exec "$ns-ctl" ssh -i "$s/client_key" -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no \
    -o LogLevel=ERROR -o BatchMode=yes root@10.89.0.2 "$@"
}
on_host true || kv_fail "no ssh into the host: $(cat "$s/sshd.log")"
! on_host dpkg-query -W kvdiskbench >/dev/null 2>&1 || kv_fail "the host's root has kvdiskbench before the play"

# The controller runs the packaged program too, unpacked beside the packages.
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$s/controller"; done
printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$s/controller/usr/lib/x86_64-linux-gnu" \
  "$s/controller/usr/bin/kvdiskbench" >"$s/kvdiskbench"
chmod +x "$s/kvdiskbench"
cat >"$s/inventory.yml" <<INV
all:
  vars:
    ansible_user: root
    ansible_become_method: su
    ansible_ssh_private_key_file: $s/client_key
    ansible_ssh_common_args: -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o LogLevel=ERROR
    ansible_python_interpreter: /usr/bin/python3
    kvdiskbench_packages: [${debs[1]}, ${debs[0]}]
    kvdiskbench_controller: $s/kvdiskbench
    kvdiskbench_results: $s/results
    kvdiskbench_history_file: $s/history.sqlite
    kvdiskbench_options: {size: 64, tests: 'rnd4k-q1t1:read', duration: 1}
    kvdiskbench_schedule: true
    kvdiskbench_schedule_textfile: $s/textfile
    kvdiskbench_schedule_keep_days: 30
  hosts:
    pkg: {ansible_host: 10.89.0.2, kvdiskbench_dirs: [$s/data]}
INV
export ANSIBLE_CONFIG="$src/deploy/ansible/ansible.cfg" ANSIBLE_HOME="$s/ansible/home" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_LOCAL_TEMP="$s/ansible/local" ANSIBLE_REMOTE_TEMP="$s/ansible/remote" \
  ANSIBLE_SSH_CONTROL_PATH_DIR="$s/ansible/cp"
playbook() {  # output file, extra ansible-playbook arguments...
  local out=$1
  shift
  ip netns exec "$ns-ctl" ansible-playbook -i "$s/inventory.yml" "$src/deploy/ansible/fleet.yml" \
    -e kvdiskbench_round=pkg-1 "$@" >"$out" 2>&1
}

# The tool's package listed first: the role puts the library in before it.
rc=0; playbook "$s/play.out" || rc=$?
[ "$rc" -eq 0 ] && grep -q "Imported 1 run, 0 stored already" "$s/play.out" ||
  kv_fail "the packaged round: exit $rc:"$'\n'"$(cat "$s/play.out")"
installed=$(on_host dpkg-query -W -f='\${Package}=\${Version}\\n' "libkelvoran-diskbench${version%%.*}" kvdiskbench | sort)
[ "$installed" = "kvdiskbench=$version-1"$'\n'"libkelvoran-diskbench${version%%.*}=$version-1" ] ||
  kv_fail "the installed packages: $installed"
[ -z "$(on_host ls -A /var/tmp/kvdiskbench)" ] || kv_fail "left on the host: $(on_host ls -A /var/tmp/kvdiskbench)"

# The schedule's files as the package's runner reads them, and the runner's own run on them.
conf=$(on_host cat /etc/kvdiskbench/scheduled.conf | grep -v '^#')
[ "$conf" = "dir = $s/data"$'\n'"options = --size 64 --tests rnd4k-q1t1:read --duration 1"$'\n'"textfile = $s/textfile"$'\n'"keep_days = 30" ] ||
  kv_fail "scheduled.conf: $conf"
dropin=$(on_host cat /etc/systemd/system/kvdiskbench-scheduled.service.d/directories.conf | grep -v '^#')
[ "$dropin" = "[Service]"$'\n'"ReadWritePaths=$s/data"$'\n'"ReadWritePaths=$s/textfile" ] || kv_fail "the drop-in: $dropin"
verify=$(on_host systemd-analyze verify /lib/systemd/system/kvdiskbench-scheduled.service 2>&1) && [ -z "$verify" ] ||
  kv_fail "systemd-analyze verify with the drop-in: $verify"
rc=0; on_host /usr/libexec/kvdiskbench/kvdiskbench-scheduled >"$s/runner.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || kv_fail "the runner on the role's files: exit $rc: $(cat "$s/runner.out")"
ls "$s/textfile/"*.prom >/dev/null 2>&1 || kv_fail "the runner wrote no metrics: $(cat "$s/runner.out")"
on_host kvdiskbench history --history-file /var/lib/kvdiskbench/history.sqlite | grep -qF "$s/data" ||
  kv_fail "the runner's run is not in the host's history"

# The cleanup takes the packages and the schedule's files away again.
rc=0; playbook "$s/cleanup.out" --tags cleanup || rc=$?
[ "$rc" -eq 0 ] || kv_fail "the cleanup: exit $rc:"$'\n'"$(cat "$s/cleanup.out")"
! on_host dpkg-query -W kvdiskbench "libkelvoran-diskbench${version%%.*}" >/dev/null 2>&1 &&
  ! on_host test -e /etc/kvdiskbench/scheduled.conf ||
  kv_fail "the cleanup left the packages or the schedule: $(on_host dpkg -l 'kvdiskbench*' 'libkelvoran*' 2>&1)"
echo "fleet from the packages: ok"

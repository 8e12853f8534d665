#!/usr/bin/env bash
# The scheduled service: its units pass systemd-analyze verify; its runner refuses a configuration
# it cannot follow before any run; and, as root, the unit's command line runs once as systemd
# would start it (every mount read-only but the drop-in's folders, a private /tmp, the unit's
# priorities, capabilities and no new privileges), measuring the directory the drop-in names,
# failing clearly on one it does not, and keeping the run in the history. This machine's PID 1 is
# not systemd, so systemd itself cannot start the unit here.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
build=$(cd "$1" && pwd) units=$build/scheduled
runner=$units/kvdiskbench-scheduled service=$units/kvdiskbench-scheduled.service
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
export PATH="$build:$PATH"

# The units as the package installs them, but for the runner's place: this tree's own runner.
command -v systemd-analyze >/dev/null || kv_fail "systemd-analyze is not installed (Debian's systemd)"
mkdir "$s/units"
sed "s|^ExecStart=[^ ]*|ExecStart=$runner|" "$service" >"$s/units/kvdiskbench-scheduled.service"
cp "$units/kvdiskbench-scheduled.timer" "$s/units/"
# The manual page is not installed here; the package's test verifies the installed units with it.
(cd "$s/units" && systemd-analyze verify --man=no kvdiskbench-scheduled.service \
  kvdiskbench-scheduled.timer) >"$s/verify" 2>&1 || kv_fail "systemd-analyze verify: $(cat "$s/verify")"
[ ! -s "$s/verify" ] || kv_fail "systemd-analyze verify warns: $(cat "$s/verify")"
grep -qx 'WantedBy=timers.target' "$units/kvdiskbench-scheduled.timer" || kv_fail "the timer is not installable"
grep -q '^\[Install\]' "$service" && kv_fail "the service has an [Install] section: only the timer starts it"

# A configuration the runner cannot follow ends it with 2 and a message, before any run.
mkdir "$s/data" "$s/elsewhere"
conf_refused() {  # expected message, configuration lines...
  local want=$1 rc=0
  shift
  printf '%s\n' "$@" >"$s/bad.conf"
  "$runner" "$s/bad.conf" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq 2 ] || kv_fail "'$*': exit $rc, not 2: $(cat "$s/out" "$s/err")"
  grep -qF -- "$want" "$s/err" || kv_fail "'$*': no '$want' in: $(cat "$s/err")"
  [ ! -e "$s/h/history.sqlite" ] || kv_fail "'$*' ran something"
}
conf_refused "names no directory" "# nothing yet" "history = $s/h/history.sqlite"
conf_refused "line 2: unknown key 'dirs'" "dir = $s/data" "dirs = $s/elsewhere"
conf_refused "line 1: dir 'data' is not an absolute path" "dir = data"
conf_refused "keep_days '7d' is not a whole number" "dir = $s/data" "keep_days = 7d"
conf_refused "--no-save is set by the file's own keys" "dir = $s/data" "options = -s 64 --no-save"
conf_refused "'dir /srv' is not KEY = VALUE" "dir /srv"

rc=0
"$runner" "$s/none.conf" 2>"$s/err" || rc=$?
[ "$rc" -eq 2 ] && grep -qF "cannot read $s/none.conf" "$s/err" || kv_fail "a missing file: exit $rc: $(cat "$s/err")"

# The file of the test: a measured directory, one the drop-in does not name, and the history.
mkdir "$s/h"
cat >"$s/scheduled.conf" <<CONF
# the test's schedule
dir = $s/data
  dir=$s/elsewhere
options = -s 64 -d 1 -t seq1m-q1t1:read --label sched-test*
history = $s/h/history.sqlite
keep_days = 30
CONF
printf '[Service]\nReadWritePaths=%s\nReadWritePaths=%s\n' "$s/data" "$s/h" >"$s/directories.conf"
# The label is a pattern that a file in the runner's folder matches: it must reach the run as it is.
touch "$s/sched-test-matched"
cd "$s"

# A unit setting, one value a line, as the service file holds it.
setting() { sed -n "s/^$1=//p" "$service"; }
exec_start=$(setting ExecStart)
[ "$exec_start" = "${exec_start%% *} /etc/kvdiskbench/scheduled.conf" ] ||
  kv_fail "ExecStart does not name the configuration file: $exec_start"
for key in ProtectSystem:strict ProtectHome:read-only PrivateTmp:yes NoNewPrivileges:yes \
  IOSchedulingClass:idle Nice:19 CPUSchedulingPolicy:batch RestrictAddressFamilies:AF_UNIX; do
  [ "$(setting "${key%%:*}")" = "${key#*:}" ] || kv_fail "the service lacks ${key%%:*}=${key#*:}"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "left out: the run under the unit's confinement, which needs root; running the runner plainly"
  rc=0
  "$runner" "$s/scheduled.conf" >"$s/out" 2>"$s/err" || rc=$?
  [ "$rc" -eq 0 ] || kv_fail "the runner: exit $rc: $(cat "$s/out" "$s/err")"
  exit 0
fi

# ProtectSystem=strict, ProtectHome=read-only: every mount read-only; ReadWritePaths= of the
# drop-in writable again; PrivateTmp: a /tmp of its own. Then the unit's priorities, its
# capability bounding set and no new privileges, and its runner (this tree's) with the test's file.
caps=$(setting CapabilityBoundingSet | tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_/+/p' | paste -sd,)
rw_paths=$(sed -n 's/^ReadWritePaths=-\{0,1\}//p' "$s/directories.conf")
rc=0
unshare -m --propagation private env S="$s" BUILD="$build" RW_PATHS="$rw_paths" CAPS="$caps" \
  NICE="$(setting Nice)" RUNNER="$runner" bash -s >"$s/out" 2>"$s/err" <<'UNIT' || rc=$?
set -euo pipefail
while read -r target; do
  case $target in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
  mount -o remount,bind,ro "$target" 2>/dev/null || true
done < <(findmnt -rno TARGET)
while read -r path; do
  mount --bind "$path" "$path"
  mount -o remount,bind,rw "$path"
done <<<"$RW_PATHS"
# A tree under /tmp (a fresh clone's) stays in sight through the private /tmp, as an installed
# program in /usr would, with the writable folders mounted inside it.
exec 9<"$BUILD"
mount -t tmpfs private-tmp /tmp
case $BUILD in /tmp/*) mkdir -p "$BUILD" && mount --no-canonicalize --rbind /proc/self/fd/9 "$BUILD" ;; esac
exec 9<&-
! touch "$S/elsewhere/probe" 2>/dev/null || { echo "the root is still writable" >&2; exit 99; }
umask 0077
exec nice -n "$NICE" ionice -c 3 chrt -b 0 setpriv --no-new-privs --bounding-set=-all,"$CAPS" \
  "$RUNNER" "$S/scheduled.conf"
UNIT
[ "$rc" -ne 99 ] || kv_fail "the test could not make the file system read-only: $(cat "$s/err")"
# The directory the drop-in does not name fails with the run's own message; the other was measured,
# and the history pruned after the runs.
[ "$rc" -eq 2 ] || kv_fail "the unit's run: exit $rc, not 2: $(cat "$s/out" "$s/err")"
grep -qF "the run on $s/elsewhere ended with exit code 2" "$s/err" ||
  kv_fail "the failed directory is not named: $(cat "$s/err")"
grep -qi "read-only" "$s/err" || kv_fail "the refusal does not say why: $(cat "$s/err")"
grep -q '^Pruned 0 runs that started before' "$s/out" || kv_fail "keep_days did not prune: $(cat "$s/out")"
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} ' "$s/out" || kv_fail "no table of the measured directory: $(cat "$s/out")"
kvdiskbench history --history-file "$s/h/history.sqlite" >"$s/list" || kv_fail "history: $(cat "$s/list")"
grep -qF "sched-test*" "$s/list" && grep -qF "$s/data" "$s/list" || kv_fail "the run was not kept as named: $(cat "$s/list")"
[ "$(grep -c sched-test "$s/list")" -eq 1 ] || kv_fail "the history holds more than the one run: $(cat "$s/list")"
left=$(find "$s/data" "$s/elsewhere" -mindepth 1)
[ -z "$left" ] || kv_fail "a test file was left: $left"
[ "$(stat -c %a "$s/h/history.sqlite")" = 600 ] || kv_fail "the history is not the service's alone"
echo "scheduled service: ok"

#!/usr/bin/env bash
# The role's templates rendered by the real ansible on this machine into a scratch folder: the
# schedule's configuration and the unit's drop-in carry each value on its own line, and a value
# with a newline or another control character fails the task with nothing written, whatever let
# it through to them. (fleet_ansible.sh shows the play refusing such a value before any host.)
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
command -v ansible >/dev/null || kv_skip "no ansible (Debian's ansible)"
role="$2/deploy/ansible/roles/kvdiskbench"
kv_scratch_dir "$1"
s=$KV_SCRATCH
export ANSIBLE_HOME="$s/ansible/home" ANSIBLE_LOCAL_TEMP="$s/ansible/local" ANSIBLE_REMOTE_TEMP="$s/ansible/remote" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_LOCALHOST_WARNING=False ANSIBLE_INVENTORY_UNPARSED_WARNING=False

render() {  # template, destination, variables as JSON
  ansible localhost -c local -m ansible.builtin.template -a "src=$role/templates/$1 dest=$2 mode=0644" \
    -e "@$role/vars/main.yml" -e "$3"
}
values() {  # dirs as a JSON list, textfile, option args as a JSON list
  printf '{"kvdiskbench_dirs": %s, "kvdiskbench_schedule_textfile": %s, "kvdiskbench_option_args": %s, "kvdiskbench_schedule_keep_days": 7}' "$@"
}

# Plain values, a space and a % among them, as the runner and systemd read them.
good=$(values '["/srv/a b", "/srv/100%"]' '"/var/lib/prom"' '["--tests", "seq1m-q8t1, rnd4k-q1t1", "--size", "64"]')
render scheduled.conf.j2 "$s/scheduled.conf" "$good" >"$s/out" 2>&1 || kv_fail "scheduled.conf: $(cat "$s/out")"
render directories.conf.j2 "$s/directories.conf" "$good" >"$s/out" 2>&1 || kv_fail "directories.conf: $(cat "$s/out")"
[ "$(grep -v '^#' "$s/scheduled.conf")" = $'dir = /srv/a b\ndir = /srv/100%\noptions = --tests seq1m-q8t1,rnd4k-q1t1 --size 64\ntextfile = /var/lib/prom\nkeep_days = 7' ] ||
  kv_fail "scheduled.conf: $(cat "$s/scheduled.conf")"
[ "$(grep -v '^#' "$s/directories.conf")" = $'[Service]\nReadWritePaths="/srv/a b"\nReadWritePaths=/srv/100%%\nReadWritePaths=/var/lib/prom' ] ||
  kv_fail "directories.conf: $(cat "$s/directories.conf")"

# A newline, a carriage return, ESC and a C1 control in each value that reaches the files.
while IFS='|' read -r what dirs textfile args; do
  bad=$(values "$dirs" "$textfile" "$args")
  for t in scheduled.conf directories.conf; do
    [ "$t" = directories.conf ] && [ "$what" = "an option" ] && continue  # the drop-in has no options
    rm -f "$s/$t"
    rc=0; render "$t.j2" "$s/$t" "$bad" >"$s/out" 2>&1 || rc=$?
    [ "$rc" -ne 0 ] && grep -q "a value with a control character" "$s/out" && [ ! -e "$s/$t" ] ||
      kv_fail "$t with $what: exit $rc, $(cat "$s/out"; cat "$s/$t" 2>/dev/null)"
  done
done <<'CASES'
a newline in a directory|["/srv/a", "/srv/b\nExecStartPre=/bin/touch /tmp/owned"]|""|[]
a carriage return in a directory|["/srv/a\r"]|""|[]
ESC in the textfile folder|["/srv/a"]|"/var/lib/prom\u001b[2J"|[]
a newline in the textfile folder|["/srv/a"]|"/var/lib/prom\nhistory = /tmp/other.sqlite"|[]
an option|["/srv/a"]|""|["--tests", "seq1m-q8t1\u009b2J"]
CASES
echo "ok: the role's templates write one line per value"

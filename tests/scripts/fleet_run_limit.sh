#!/usr/bin/env bash
# The role's limit on one directory's run, computed by the real ansible-playbook from the role's
# own defaults and tasks on the controller alone: every pass prepares its own test file, so the
# preparation counts once per pass, and the tests' count follows the -t grammar.
set -euo pipefail
build=$1
src=$2
. "$src/tests/scripts/cli_helpers.bash"
command -v ansible-playbook >/dev/null || kv_skip "no ansible-playbook"
kv_scratch_dir "$build"
s=$KV_SCRATCH

# options (JSON), expected limit: margin 120 + passes * (ceil(size / 20) + tests * duration)
cases=(
  '{}|212'
  '{"passes": 3}|396'
  '{"size": 4096, "passes": 3, "duration": 10}|975'
  '{"size": 64, "tests": "seq1m-q1t1", "duration": 1, "passes": 5}|150'
  '{"size": 100, "tests": "rnd4k-q1t1:read,seq1m-q8t1", "passes": 2}|160'
)
{
  echo '- hosts: localhost'
  echo '  gather_facts: false'
  echo '  vars: {kvdiskbench_round_id: r, kvdiskbench_dirs: [/d]}'
  echo "  vars_files: [$src/deploy/ansible/roles/kvdiskbench/defaults/main.yml]"
  echo '  tasks:'
  for i in "${!cases[@]}"; do
    options=${cases[$i]%|*}
    cat <<PLAY
    - name: Case $i
      ansible.builtin.include_tasks: $src/deploy/ansible/roles/kvdiskbench/tasks/options.yml
      vars: {kvdiskbench_options: $options}
    - ansible.builtin.copy: {content: "{{ kvdiskbench_run_limit_s }}", dest: "$s/limit-$i"}
PLAY
  done
} >"$s/play.yml"
ANSIBLE_ROLES_PATH=$src/deploy/ansible/roles ANSIBLE_LOCALHOST_WARNING=false \
  ANSIBLE_INVENTORY_UNPARSED_WARNING=false \
  ansible-playbook -i localhost, -c local "$s/play.yml" >"$s/out" 2>&1 ||
  kv_fail "ansible-playbook: $(cat "$s/out")"
for i in "${!cases[@]}"; do
  want=${cases[$i]#*|}
  got=$(cat "$s/limit-$i")
  [ "$got" = "$want" ] || kv_fail "options ${cases[$i]%|*}: a limit of $got s, not $want"
done
echo "ok: ${#cases[@]} option sets"

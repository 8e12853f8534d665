#!/usr/bin/env bash
# Runs the test command while every core is kept busy by a bounded background load, to show that
# no test depends on how fast the machine is. KV_LOAD_MINUTES bounds the load (default 90); it
# ends with the tests in any case. The environment (KV_JOBS, KV_BUILD_DIR...) goes to the tests.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${KV_LOAD_MINUTES:-90}
cores=$(nproc)

loaders=()
stop_load() {
  local pid
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loaders[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT

# One busy loop per core, competing with the tests at the same priority, and ended by timeout
# even if this script is not there to end it.
for _ in $(seq "$cores"); do
  timeout "${minutes}m" sh -c 'while :; do :; done' &
  loaders+=("$!")
done
echo "==== load: $cores busy loops for at most $minutes min" >&2
start=$SECONDS
rc=0
bash "$root/scripts/test.sh" || rc=$?
echo "==== test command under load: exit code $rc after $((SECONDS - start)) s" >&2
exit "$rc"

#!/usr/bin/env bash
# kvdiskbench serve over HTTP with many imported hosts: the history paged and the fleet view.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
export XDG_DATA_HOME="$KV_SCRATCH/data"
exec python3 "$2/tests/web/serve_fleet_test.py" "$1/kvdiskbench" "$KV_SCRATCH"

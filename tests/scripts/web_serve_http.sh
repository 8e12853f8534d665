#!/usr/bin/env bash
# kvdiskbench serve over HTTP on 127.0.0.1: refusals, a run with its live events, stop, signals.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
# A history of the test's own.
export XDG_DATA_HOME="$KV_SCRATCH/data"
# The fault file system of the library's tests, where this build has it.
[ -x "$1/tests/kvdb_faultfs" ] && export KV_FAULTFS="$1/tests/kvdb_faultfs"
exec python3 "$2/tests/web/serve_http_test.py" "$1/kvdiskbench" "$KV_SCRATCH"

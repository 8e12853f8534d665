#!/usr/bin/env bash
# kvdiskbench serve on 127.0.0.1 under floods of hostile local connections: the owner is answered.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
exec python3 "$2/tests/web/serve_flood_test.py" "$1/kvdiskbench" "$KV_SCRATCH"

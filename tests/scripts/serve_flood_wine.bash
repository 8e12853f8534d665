#!/usr/bin/env bash
# The floods of web_serve_flood.sh against kvdiskbench.exe serve under Wine on 127.0.0.1, run by
# the Windows build's CTest with the build tree, the source tree and the Wine program.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
export KV_SERVE_WINE=$3
exec python3 "$2/tests/web/serve_flood_test.py" "$1/kvdiskbench.exe" "$KV_SCRATCH"

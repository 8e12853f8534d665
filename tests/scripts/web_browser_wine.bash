#!/usr/bin/env bash
# The serve page in Debian's chromium against kvdiskbench.exe serve under Wine, run by the Windows
# build's CTest with the build tree, the source tree and the Wine program.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
[ -x /usr/bin/chromium ] || kv_fail "no /usr/bin/chromium (Debian package chromium)"
kv_scratch_dir "$1"
runner="$1/browser-test"
mkdir -p "$runner"
cp "$2/tests/web/browser/package.json" "$2/tests/web/browser/package-lock.json" \
  "$2/tests/web/browser/serve_page_test.mjs" "$runner/"
(cd "$runner" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
export KV_SERVE_WINE=$3
exec node "$runner/serve_page_test.mjs" "$1/kvdiskbench.exe" "$KV_SCRATCH" "$1/serve-wine.png"

#!/usr/bin/env bash
# The serve page in Debian's chromium, driven by playwright-core from npm (installed here, in the
# build tree, at the version that tests/web/browser/package-lock.json pins).
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
[ -x /usr/bin/chromium ] || kv_fail "no /usr/bin/chromium (Debian package chromium)"
kv_scratch_dir "$1"
export XDG_DATA_HOME="$KV_SCRATCH/data"
runner="$1/browser-test"
mkdir -p "$runner"
cp "$2/tests/web/browser/package.json" "$2/tests/web/browser/package-lock.json" \
  "$2/tests/web/browser/serve_page_test.mjs" "$runner/"
(cd "$runner" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
exec node "$runner/serve_page_test.mjs" "$1/kvdiskbench" "$KV_SCRATCH" "$1/serve.png"

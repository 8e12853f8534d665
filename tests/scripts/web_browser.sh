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
# Runs in a directory whose path alone is wider than a narrow screen, whatever the checkout's.
runs="$KV_SCRATCH/runs_in_a_directory_with_a_name_long_enough_to_be_wider_than_a_phone_screen_by_itself"
mkdir "$runs"
node "$runner/serve_page_test.mjs" "$1/kvdiskbench" "$runs" "$1/serve.png"

#!/usr/bin/env bash
# Every C and C++ file of the tree is as clang-format lays it out with the project's .clang-format,
# so that a change shows only what it changes.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
command -v clang-format >/dev/null || kv_skip "no clang-format (Debian's clang-format)"
git -C "$2" rev-parse --git-dir >/dev/null 2>&1 || kv_skip "the source tree is not a git checkout"
mapfile -t files < <(git -C "$2" ls-files '*.c' '*.h' '*.cpp')
[ ${#files[@]} -gt 0 ] || kv_fail "no source files found in $2"
if ! out=$(cd "$2" && clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "$out" | grep 'warning:' | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /' >&2
  kv_fail "run clang-format -i on the files above (clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1))"
fi
echo "${#files[@]} files as clang-format lays them out"

#!/usr/bin/env bash
# kvdiskbench.exe refuses a symbolic link (a reparse point) planted at the name of an output file
# or the metrics textfile, and the file it leads to stays as it was. Skipped where the Windows
# calls make no reparse point (Wine 8 accepts CreateSymbolicLinkW and makes nothing).
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")
mkdir run out metrics
printf "someone's own\n" >secret.txt
rc=0
why=$("$wine" "$1/kvdb_make_link.exe" 'out\planted.json' 'secret.txt') || rc=$?
[ "$rc" -eq 0 ] || kv_skip "${why:-kvdb_make_link exit $rc}"
"$wine" "$1/kvdb_make_link.exe" 'metrics\kvdiskbench.prom' 'secret.txt' >/dev/null ||
  kv_fail "the second link could not be made"
"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --history-file hist.sqlite run >/dev/null 2>err ||
  kv_fail "the run to export: $(cat err)"
rc=0
"${exe[@]}" export 1 --format json --history-file hist.sqlite -o 'out\planted.json' 2>err || rc=$?
[ "$rc" -eq 1 ] && grep -qF "it is a link, which is not followed here" err ||
  kv_fail "export -o over a reparse point: exit $rc: $(cat err)"
rc=0
"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --no-save --textfile metrics run >/dev/null 2>err || rc=$?
[ "$rc" -eq 2 ] && grep -qF "it is a link, which is not followed here" err ||
  kv_fail "--textfile over a reparse point: exit $rc: $(cat err)"
[ "$(cat secret.txt)" = "someone's own" ] || kv_fail "written through the link: $(head -c 100 secret.txt)"
echo "a reparse point at the name: refused by export -o and --textfile, its file untouched"

#!/usr/bin/env bash
# kvdiskbench.exe's writer under Wine: a file created and replaced through its .part and a rename,
# a stale .part of the same name removed while other names' and other forms stay, and a Unix link
# planted at the name never written through.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")
mkdir run out
"${exe[@]}" -q -s 64 -t seq1m-q1t1:read -d 1 --history-file hist.sqlite run >/dev/null 2>err ||
  kv_fail "the run to export: $(cat err)"
export_to() { "${exe[@]}" export 1 --format json --history-file hist.sqlite -o "$1" 2>err; }

export_to 'out\a.json' || kv_fail "a new file: $(cat err)"
cp out/a.json first.json
inode=$(stat -c %i out/a.json)
export_to 'out\a.json' || kv_fail "a file replaced: $(cat err)"
cmp -s out/a.json first.json && [ "$(stat -c %i out/a.json)" != "$inode" ] ||
  kv_fail "a file replaced: not a new whole file"
[ "$(ls -A out)" = a.json ] || kv_fail "files left beside the output: $(ls -A out)"
echo "a new file and a file replaced, through a rename"

touch out/a.json.0123abcd.part out/a.json.notours.part out/b.json.89abcdef.part
export_to 'out\a.json' || kv_fail "the write after a stale .part: $(cat err)"
[ "$(ls -A out | sort | tr '\n' ' ')" = "a.json a.json.notours.part b.json.89abcdef.part " ] ||
  kv_fail "the stale .part: $(ls -A out)"
rm out/*.part
echo "a stale .part of the name removed; another name's and another form left"

printf "someone's own\n" >secret.txt
ln -s "$PWD/secret.txt" out/c.json
rc=0; export_to 'out\c.json' || rc=$?
[ "$(cat secret.txt)" = "someone's own" ] || kv_fail "written through a Unix link: $(head -c 100 secret.txt)"
[ "$rc" -eq 0 ] && [ -f out/c.json ] && [ ! -L out/c.json ] && cmp -s out/c.json first.json ||
  kv_fail "a Unix link at the name: exit $rc: $(cat err); $(ls -l out)"
echo "a Unix link at the name: the name replaced, the file it led to untouched"

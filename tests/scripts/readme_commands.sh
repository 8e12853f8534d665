#!/usr/bin/env bash
# The shell commands of the README and of the pages in docs/, run as written and in order (the
# README, then the pages in the order of their names) on a copy of the source tree: the benchmark
# command, the installation (under /usr/local, with ldconfig) and the examples. They run in a mount
# namespace of their own, with /usr/local and /etc overlaid, so that the machine is left as it was;
# that needs root. The test command is a text block, never run (it would run this again).
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
[ "$(id -u)" -eq 0 ] || kv_skip "not root: the README's installation cannot be run without touching the machine"
[ -z "$(kv_sanitizers "$1")" ] ||
  kv_skip "the README's commands build their own trees; they are run by the plain build's tests only"
kv_scratch_dir "$1"
s=$(cd "$KV_SCRATCH" && pwd -P)
mkdir "$s/src" "$s/home" "$s/layers"
tar -C "$2" --exclude=./build --exclude=./.git -cf - . | tar -C "$s/src" -xf -

# Every ```sh block, indented or not, one after the other.
python3 - "$2" >"$s/readme.sh" <<'PY'
import glob, os, re, sys
os.chdir(sys.argv[1])
for page in ["README.md"] + sorted(glob.glob("docs/*.md")):
    text = open(page, encoding="utf-8").read()
    for indent, body in re.findall(r"^( *)```sh\n(.*?)^\1```$", text, re.S | re.M):
        lines = [line[len(indent):] for line in body.splitlines()]
        if any(re.match(r"scripts/test(-under-load)?\.sh\b", line) for line in lines):
            sys.exit(f"{page}: the test command is a sh block; make it a text block")
        print(f"# {page}")
        print("\n".join(lines))
PY
grep -q '^scripts/bench.sh ' "$s/readme.sh" || kv_fail "no benchmark command found in the README"
echo "the commands of the README and docs/:"; sed 's/^/  /' "$s/readme.sh"

# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private bash -euo pipefail -c '
  s=$1
  mount -t tmpfs kvdb-layers "$s/layers"
  for d in /usr/local /etc; do
    name=$(basename "$d")
    mkdir -p "$s/layers/$name/up" "$s/layers/$name/work"
    mount -t overlay kvdb-overlay \
      -o "lowerdir=$d,upperdir=$s/layers/$name/up,workdir=$s/layers/$name/work" "$d"
  done
  cd "$s/src"
  # The commands as a reader runs them: in the tree, with the build directory where they say.
  HOME="$s/home" env -u KV_BUILD_DIR bash -e -x "$s/readme.sh"
' overlay "$s" >"$s/out" 2>"$s/err" || kv_fail "a command of the README or docs/ failed:
$(tail -n 30 "$s/err")"

out=$(cat "$s/out")
grep -qF "bench.sh: building kvdiskbench" "$s/err" || kv_fail "bench.sh did not say that it builds"
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} ' <<<"$out" || kv_fail "no table from bench.sh: $out"
[ "$(grep -c '^library 1\.0\.0$' <<<"$out")" -ge 1 ] || kv_fail "the Python example printed no version: $out"
[ "$(grep -c '^result: {"state":3' <<<"$out")" -eq 2 ] || kv_fail "the C example did not run twice: $out"
grep -qxF "kvdiskbench (kelvoran-diskbench) 1.0.0" <<<"$out" || kv_fail "the home install's kvdiskbench: $out"
[ -e /usr/local/lib/libkelvoran-diskbench.so.1 ] && kv_fail "the installation reached the real /usr/local"
ls "$s/src"/kvdiskbench.tmp 2>/dev/null && kv_fail "a test file was left in the tree"
echo "the commands of the README and docs/ ran as written"

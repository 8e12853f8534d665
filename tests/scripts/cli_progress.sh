#!/usr/bin/env bash
# The progress display: a line redrawn in place when stderr is a terminal; plain lines, one per
# step and without control characters, when it is not; nothing under --quiet. Colour in the
# table only on a terminal and without NO_COLOR.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
dir="$KV_SCRATCH"
run=("$bin" -s 64 -t "rnd4k-q1t1:read,seq1m-q8t1:read" -d 1 "$dir")

# On a pseudo-terminal (script gives the program one for all three streams).
on_terminal() {  # output file, environment assignments...
  local out=$1; shift
  env TERM=xterm "$@" script -q -e -c "$(printf '%q ' "${run[@]}")" /dev/null </dev/null >"$out" ||
    kv_fail "the run on a terminal failed: $(cat "$out")"
}
on_terminal "$dir/tty"
python3 - "$dir/tty" <<'PY' || kv_fail "progress on a terminal: $(cat -v "$dir/tty")"
import re, sys
text = open(sys.argv[1], "rb").read().decode()
frames = text.split("\r")
def seen(pattern):
    return any(re.search(pattern, frame) for frame in frames)
assert seen(r"^\[[#.]{24}\] +[0-9.]+%  Preparing test file"), "no preparation frame"
assert seen(r"^\[[#.]{24}\] +[0-9.]+%  1/2 SEQ1M Q8T1 Read +[0-9.]+ MB/s"), "no frame of test 1"
assert seen(r"^\[[#.]{24}\] +[0-9.]+%  2/2 RND4K Q1T1 Read +[0-9.]+ MB/s"), "no frame of test 2"
assert len(frames) > 5, "the line was not redrawn"
assert "\x1b[1m" in text, "no colour in the table on a terminal"
PY
on_terminal "$dir/nocolor" NO_COLOR=1
grep -q $'\x1b' "$dir/nocolor" && kv_fail "escape sequences with NO_COLOR set: $(cat -v "$dir/nocolor")"

# Not a terminal: one plain line as each step starts, nothing else.
"${run[@]}" >"$dir/out" 2>"$dir/err" </dev/null || kv_fail "the plain run failed: $(cat "$dir/err")"
expected=$'Preparing test file\n1/2 SEQ1M Q8T1 Read\n2/2 RND4K Q1T1 Read'
[ "$(cat "$dir/err")" = "$expected" ] || kv_fail "plain progress is not the three step lines: $(cat -v "$dir/err")"
grep -q $'[\x01-\x09\x0b-\x1f]' "$dir/err" "$dir/out" && kv_fail "control characters off a terminal"

"$bin" -q -s 64 -t rnd4k-q1t1:read -d 1 "$dir" >/dev/null 2>"$dir/err" </dev/null ||
  kv_fail "the quiet run failed"
[ -s "$dir/err" ] && kv_fail "--quiet printed: $(cat "$dir/err")"
echo "progress shown on a terminal, plain off it, none under --quiet"

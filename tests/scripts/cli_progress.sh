#!/usr/bin/env bash
# The progress display: a line redrawn in place when stderr is a terminal, its bar moving with
# the clock within a test and fitted to the terminal's width; plain lines, one per step and
# without control characters, when it is not; nothing under --quiet. Colour in the table only on
# a terminal and without NO_COLOR.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
dir="$KV_SCRATCH"
run=("$bin" -s 64 -t "rnd4k-q1t1:read,seq1m-q8t1:read" -d 1 "$dir")

# On a pseudo-terminal (script gives the program one for all three streams), COLUMNS wide when
# it is set.
on_terminal() {  # output file, environment assignments...
  local out=$1; shift
  local size=${COLUMNS:+stty cols $COLUMNS; }
  env TERM=xterm "$@" script -q -e -c "$size$(printf '%q ' "${run[@]}")" /dev/null </dev/null >"$out" ||
    kv_fail "the run on a terminal failed: $(cat "$out")"
}
on_terminal "$dir/tty"
python3 - "$dir/tty" <<'PY' || kv_fail "progress on a terminal: $(cat -v "$dir/tty")"
import re, sys
text = open(sys.argv[1], "rb").read().decode()
frames = text.split("\r")
def seen(pattern):
    return any(re.search(pattern, frame) for frame in frames)
assert seen(r"^\[[#.]{10,}\] +[0-9.]+%  Preparing test file"), "no preparation frame"
test = r"^\[[#.]{{10,}}\] +([0-9.]+)%  {} +[0-9.]+ MB/s  left [0-9]:[0-9]{{2}}, all [0-9]:[0-9]{{2}} *$"
for name in ("1/2 SEQ1M Q8T1 Read", "2/2 RND4K Q1T1 Read"):
    # The bar follows the clock within a test, not only from one test to the next.
    shown = {m.group(1) for m in (re.match(test.format(re.escape(name)), f) for f in frames) if m}
    assert len(shown) >= 2, f"{name}: percentages {shown}"
# No terminal size on this pseudo-terminal: 80 columns, the last ones left free for the echo of a
# Ctrl-C. From the preparation through the tests the line keeps one width and one bar.
lines = [f for f in frames if f.startswith("[")]
assert all(len(f) <= 77 for f in lines), max(lines, key=len)
assert len({len(f) for f in lines}) == 1, sorted({len(f): f for f in lines}.items())
assert len({f.index("]") for f in lines}) == 1, "the bar changed its width"
assert "\x1b[1m" in text, "no colour in the table on a terminal"
PY
# A wide terminal gets a longer bar, within a bound; the line still keeps one width.
COLUMNS=200 on_terminal "$dir/wide"
python3 - "$dir/wide" <<'PY' || kv_fail "progress at 200 columns: $(cat -v "$dir/wide")"
import sys
lines = [f for f in open(sys.argv[1], "rb").read().decode().split("\r") if f.startswith("[")]
bars = {f.index("]") - 1 for f in lines}
assert len(bars) == 1 and 24 < bars.pop() <= 60, sorted({f.index("]"): f for f in lines}.items())
assert len({len(f) for f in lines}) == 1 and all(len(f) <= 197 for f in lines), max(lines, key=len)
PY
# With passes, the bar and the time left cover the whole run: they never go back at a new pass,
# and a later pass shows its preparation.
run=("$bin" -s 64 -t "rnd4k-q1t1:read,seq1m-q8t1:read" -d 1 -n 2 --no-save "$dir")
on_terminal "$dir/passes"
python3 - "$dir/passes" <<'PY' || kv_fail "progress over passes: $(cat -v "$dir/passes")"
import re, sys
frames = open(sys.argv[1], "rb").read().decode().split("\r")
shown = []
for f in frames:
    m = re.match(r"^(?:\[[#.]+\] +)?([0-9.]+)%  (.*?) *$", f)
    if m:
        shown.append((float(m.group(1)), m.group(2)))
percents = [p for p, _ in shown]
assert percents == sorted(percents), f"the percentage went back: {percents}"
second = next(i for i, f in enumerate(frames) if "Pass 2 of 2" in f)
later = [step for f in frames[second:] for m in [re.match(r"^(?:\[[#.]+\] +)?[0-9.]+%  (.*?) *$", f)] if m
         for step in [m.group(1)]]
assert not any(step.startswith("Starting") for step in later), f"pass 2 shows Starting: {later}"
first_test = next(step for _, step in shown if step.startswith("1/2 SEQ1M Q8T1 Read"))
m = re.search(r"all ([0-9]+):([0-9]{2})", first_test)
assert m and int(m.group(1)) * 60 + int(m.group(2)) >= 4, f"time left of the run at its first test: {first_test}"
first_pass = [p for p, step in shown[: next(i for i, (_, s) in enumerate(shown) if "Pass 1 of 2 done" in s)]]
assert max(first_pass) <= 50.0, f"the first pass passed half the run: {max(first_pass)}"
PY
run=("$bin" -s 64 -t "rnd4k-q1t1:read,seq1m-q8t1:read" -d 1 "$dir")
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

# A real terminal 40 columns wide (tmux), narrowed to 30 during the run: at every moment the
# screen holds the one progress line, fitted to the width, and nothing of it stays above the table.
if ! command -v tmux >/dev/null; then
  echo "no tmux: the narrow-terminal check is skipped"
  exit 0
fi
kv_socket_dir
sock="$KV_SOCKETS/tmux"
tmux -S "$sock" new-session -d -x 40 -y 150 \
  "$(printf '%q ' "$bin" -s 64 -t seq1m-q1t1 -d 2 "$dir"); echo EXIT=\$?; sleep 600"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$KV_SCRATCH" "$KV_SOCKETS"' EXIT
# The visible screen: on narrowing, tmux moves the part of a line that no longer fits into its
# history, out of the program's reach.
look() {
  screen=$(tmux -S "$sock" capture-pane -p)
  first=$(grep -m1 . <<<"$screen" || true)
  rows=$(grep -c . <<<"$screen" || true)
}
# Once the program has drawn for the narrower terminal, or has gone on to the table.
refitted() {
  look
  [ "$rows" -le 1 ] || [[ "$first" == "Directory "* ]] || grep -q '^EXIT=' <<<"$screen"
}
width=40
resized=
deadline=$((SECONDS + KV_HANG_SECONDS))
while look; ! grep -q '^EXIT=' <<<"$screen"; do
  [ "$SECONDS" -lt "$deadline" ] || kv_fail "hang: the run in tmux did not end in $KV_HANG_SECONDS s:"$'\n'"$screen"
  # The table has begun (it wraps at this width): the progress line is gone, wait for the end.
  if [[ "$first" == "Directory "* ]]; then
    sleep 0.05
    continue
  fi
  # Narrowed as soon as a progress line shows: the 2 s test still lies ahead.
  if [ -z "$resized" ] && [[ "$first" == *"%  "* ]]; then
    tmux -S "$sock" resize-window -x 30
    width=30
    resized=1
    # Until the program's next update the terminal shows the old line wrapped.
    kv_wait_for "redraw at 30 columns" refitted
    continue
  fi
  [ "$rows" -le 1 ] || kv_fail "$rows rows at $width columns:"$'\n'"$screen"
  line=$(grep . <<<"$screen" || true)
  [ "${#line}" -lt "$width" ] || kv_fail "a line of ${#line} characters at $width columns: $line"
  sleep 0.1
done
[ -n "$resized" ] || kv_fail "no progress line was ever on the screen at 40 columns"
grep -q '^EXIT=0$' <<<"$screen" || kv_fail "the run in tmux failed: $screen"
[[ "$first" == "Directory "* ]] || kv_fail "something above the table:"$'\n'"$screen"
echo "progress at 40 and then 30 columns stays one fitted line"

# Ctrl-C typed on an 80-column terminal: the terminal echoes ^C after the progress line; the line
# goes whole, echo and all, and the cancel's note starts a row of its own.
tmux -S "$sock" kill-server 2>/dev/null || true
# A server of its own: the one told to end may still hold its socket.
sock="$KV_SOCKETS/tmux-interrupt"
trap 'tmux -S "$KV_SOCKETS/tmux" kill-server 2>/dev/null || true; tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$KV_SCRATCH" "$KV_SOCKETS"' EXIT
tmux -S "$sock" new-session -d -x 80 -y 50 \
  "$(printf '%q ' "$bin" -s 64 -t seq1m-q1t1:read -d 30 --no-save "$dir"); echo EXIT=\$?; sleep 600"
testing() { look; grep -q '1/1 SEQ1M Q1T1 Read' <<<"$screen"; }
kv_wait_for "the test on the screen at 80 columns" testing
tmux -S "$sock" send-keys C-c
ended() { look; grep -q '^EXIT=' <<<"$screen"; }
kv_wait_for "the end of the interrupted run" ended
grep -q '^EXIT=130$' <<<"$screen" || kv_fail "Ctrl-C in tmux: $screen"
grep -qF '^C' <<<"$screen" && kv_fail "the echo of Ctrl-C stayed on the screen:"$'\n'"$screen"
grep -q '^\[' <<<"$screen" && kv_fail "a progress line stayed on the screen:"$'\n'"$screen"
grep -q '^Interrupted: cancelling' <<<"$screen" || kv_fail "the note does not start a row:"$'\n'"$screen"
# The note is longer than the row: it is broken between words, within the width.
note=$(sed -n '/^Interrupted: cancelling/,/the test file behind\.$/p' <<<"$screen")
[ "$(wc -l <<<"$note")" -ge 2 ] && ! awk 'length($0) > 79' <<<"$note" | grep -q . &&
  grep -q ' Interrupt again' <<<"$(tr '\n' ' ' <<<"$note")" || kv_fail "the note at 80 columns:"$'\n'"$screen"
echo "Ctrl-C at 80 columns leaves neither the progress line nor its echo behind"

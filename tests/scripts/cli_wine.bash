#!/usr/bin/env bash
# kvdiskbench.exe under Wine, run by the Windows build's CTest with the build tree, the source
# tree and the Wine program: version, a refusal, a short real run into a directory whose name is
# not ASCII, and directories refused before the start.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
wine=$3
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
exe=("$wine" "$1/kvdiskbench.exe")

[ "$("${exe[@]}" --version | tr -d '\r')" = "kvdiskbench (kelvoran-diskbench) 1.0.0" ] || kv_fail "--version"

rc=0
"${exe[@]}" -s 63 . >out 2>err || rc=$?
[ "$rc" -eq 2 ] || kv_fail "-s 63: exit code $rc, not 2"
grep -qF -- "--size" err || kv_fail "-s 63: $(cat err)"

# Arguments reach the library as UTF-8 whatever the ANSI code page would make of them.
dir="wd-ж-ü"
mkdir "$dir"
"${exe[@]}" -q --json -s 64 -t seq1m-q1t1:read -d 1 "$dir" >json 2>err || kv_fail "run: $(cat err)"
python3 - json "$dir" <<'PY' || kv_fail "JSON report: $(cat json)"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
assert report["state"] == 3 and report["dir"] == sys.argv[2], report
row = report["results"][1]
assert row["test"] == "SEQ1M Q1T1" and row["read_done"] == 1 and row["read_mbps"] > 0, row
PY
[ -e "$dir/kvdiskbench.tmp" ] && kv_fail "the test file was left behind"
"${exe[@]}" -s 64 -t seq1m-q1t1:read -d 1 "$dir" >table 2>err || kv_fail "table run: $(cat err)"
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} +[0-9]+ +[0-9.]+ +- +- +-' table || kv_fail "table: $(cat table)"
grep -q $'\x1b' table && kv_fail "escape sequences in a table that is not on a console"

# Refused before anything starts, with the cause named and nothing created.
touch regfile
mkdir -p planted/kvdiskbench.tmp
# directory | what stderr must say
cases=(
  "no-such-dir|no such directory: 'no-such-dir'"
  "regfile|not a directory: 'regfile' is a file"
  "planted|kvdiskbench.tmp' is a directory, not a regular file"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r where expected <<<"$entry"
  rc=0
  "${exe[@]}" -q -s 64 -d 1 "$where" >out 2>err || rc=$?
  [ "$rc" -eq 2 ] || kv_fail "$where: exit code $rc, not 2: $(cat err)"
  grep -qF "$expected" err || kv_fail "$where: $(cat err)"
done
[ "$(find planted -mindepth 1 -maxdepth 1 | wc -l)" -eq 1 ] || kv_fail "a refused run created a file"
cat table

# In a console (Wine's, on a tmux pseudo-terminal): the table's header in bold through escape
# processing, "µs" as UTF-8; with NO_COLOR plain text; an interrupt's note broken between words
# at the console's width.
if ! command -v tmux >/dev/null; then
  echo "no tmux: the console's output is left out"
  exit 0
fi
kv_socket_dir
consoles=0
trap 'for s in "$KV_SOCKETS"/tmux*; do tmux -S "$s" kill-server 2>/dev/null || true; done; rm -rf "$KV_SCRATCH" "$KV_SOCKETS"' EXIT
in_console() {  # columns, environment and arguments
  local columns=$1; shift
  # A server of its own each time: one that was told to end may still hold its socket.
  [ "$consoles" -gt 0 ] && { tmux -S "$sock" kill-server 2>/dev/null || true; }
  consoles=$((consoles + 1))
  sock="$KV_SOCKETS/tmux$consoles"
  tmux -S "$sock" new-session -d -x "$columns" -y 50 \
    "$(printf '%q ' env "$@"); echo EXIT=\$?; sleep 600"
}
screen() { tmux -S "$sock" capture-pane -p "$@"; }
ended() { screen | grep -q '^EXIT='; }
for colour in yes no; do
  settings=(TERM=xterm)
  [ "$colour" = no ] && settings+=(NO_COLOR=1)
  in_console 120 "${settings[@]}" "${exe[@]}" -s 64 -t seq1m-q1t1:read -d 1 --no-save "$dir"
  kv_wait_for "the end of the run in a console" ended
  plain=$(screen) styled=$(screen -e)
  grep -q '^EXIT=0$' <<<"$plain" || kv_fail "the run in a console: $plain"
  grep -qE '^Test +MB/s +IOPS +Lat µs ' <<<"$plain" || kv_fail "µs in a console (colour $colour): $plain"
  grep -qF 'Âµ' <<<"$plain" && kv_fail "µ decoded twice in a console: $plain"
  grep -qF '[1m' <<<"$plain" && kv_fail "an escape sequence printed as text in a console: $plain"
  if [ "$colour" = yes ]; then
    grep -qF $'\x1b[1mDirectory ' <<<"$styled" || kv_fail "no bold header in a console: $(cat -v <<<"$styled")"
  else
    grep -qF $'\x1b[1m' <<<"$styled" && kv_fail "bold with NO_COLOR in a console: $(cat -v <<<"$styled")"
  fi
done
in_console 60 "${exe[@]}" -s 64 -t seq1m-q1t1:read -d 30 --no-save "$dir"
testing() { screen | grep -q '1/1 SEQ1M Q1T1 Read'; }
kv_wait_for "the test in a console" testing
tmux -S "$sock" send-keys C-c
kv_wait_for "the end of the interrupted run in a console" ended
plain=$(screen)
grep -q '^EXIT=130$' <<<"$plain" || kv_fail "Ctrl-C in a console: $plain"
grep -qx 'Interrupted: cancelling; tests that did not finish show a' <<<"$plain" &&
  grep -qx 'dash. Interrupt again to quit at once, which may leave the' <<<"$plain" ||
  kv_fail "the interrupt's note at 60 columns: $plain"
echo "a console: bold and µs as UTF-8, plain with NO_COLOR, the interrupt's note fitted to 60 columns"

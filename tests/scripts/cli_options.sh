#!/usr/bin/env bash
# kvdiskbench refuses bad options with one line naming the option and its range, quoting the
# input as typed, exit code 2, before anything starts; --help and --version succeed.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin="$1/kvdiskbench"
kv_scratch_dir "$1"
long_dir=$(printf "$KV_SCRATCH/%0960d" 0 | head -c 960)

# arguments (before DIR) | texts the one-line message must hold, separated by ;
cases=(
  "-s 63|--size: '63' is outside the allowed range 64 to 32768"
  "-s 32769|--size;64 to 32768"
  "--size=0|--size;64 to 32768"
  "-s -64|--size;64 to 32768"
  "-s 1e3|--size;64 to 32768"
  "-s 99999999999999999999|--size;64 to 32768"
  "-d 0|--duration;1 to 60"
  "-d 61|--duration;1 to 60"
  "--duration=1.5|--duration;1 to 60"
  # The -t list's own cases are in the parser's tests; here, that a refusal reaches the user.
  "-t FoO|--tests;unknown test 'FoO'"
  "-t 0x11,017|--tests;'017' is not a mask;(the decimal 017 is 0x11)"
  "--bogus|unknown option '--bogus'"
  "-s|--size;is not a whole number"
  "--json=1|--json takes no value"
  # A value that looks like an option is taken for a slip, with the way to mean it.
  "--label -q|--label needs a value; to give one that starts with '-', write --label=-q"
  "-t -q|-t needs a value;write --tests=-q"
  "-o --quiet|-o needs a value;write --output=--quiet"
)

failures=0
check() {  # description, expected texts, command...
  local what=$1 expect=$2; shift 2
  local rc=0
  "$@" >"$KV_SCRATCH/out" 2>"$KV_SCRATCH/err" </dev/null || rc=$?
  local why=""
  [ "$rc" -eq 2 ] || why="exit code $rc, not 2"
  [ -s "$KV_SCRATCH/out" ] && why="$why; printed on stdout"
  [ "$(wc -l <"$KV_SCRATCH/err")" -eq 1 ] || why="$why; stderr is not one line"
  local text
  IFS=';' read -ra texts <<<"$expect"
  for text in "${texts[@]}"; do
    grep -qF -- "$text" "$KV_SCRATCH/err" || why="$why; no '$text' in the message"
  done
  ls "$KV_SCRATCH"/*.tmp >/dev/null 2>&1 && why="$why; a test file was created"
  if [ -n "$why" ]; then
    echo "FAIL: $what: ${why#; }; stderr was: $(cat "$KV_SCRATCH/err")" >&2
    failures=$((failures + 1))
  fi
}

for entry in "${cases[@]}"; do
  read -ra args <<<"${entry%%|*}"
  check "kvdiskbench ${args[*]}" "${entry#*|}" "$bin" "${args[@]}" "$KV_SCRATCH"
done
check "a directory of 960 bytes" "DIR;959" "$bin" "$long_dir"
check "an empty directory text" "DIR" "$bin" ""
check "a value missing at the end" "--size needs a value" "$bin" "$KV_SCRATCH" -s
check "a command mistyped" "no such directory: 'hsitory'; did you mean the command 'kvdiskbench history'?" \
  "$bin" hsitory
check "a directory named nearly like nothing" "no such directory: 'nonesuch'" "$bin" nonesuch
grep -q "did you mean" "$KV_SCRATCH/err" && kv_fail "a hint for 'nonesuch': $(cat "$KV_SCRATCH/err")"
check "a command's option value like an option" "--name needs a value;write --name=-x" \
  "$bin" fleet --name -x
check "two directories" "one directory only; '$KV_SCRATCH' is one too many" "$bin" "$KV_SCRATCH" "$KV_SCRATCH"

version=$("$bin" --version) || kv_fail "--version failed"
[ "$version" = "kvdiskbench (kelvoran-diskbench) 1.0.0" ] || kv_fail "--version printed '$version'"
help=$("$bin" --help) || kv_fail "--help failed"
for text in --size --tests --duration --json --quiet seq1m-q8t1 rnd4k-q1t1 O_DSYNC "--sync=1" "--sync=dsync" \
  "10^6 bytes" 129 130 143 "RAM-backed" "overwritten and deleted"; do
  grep -qF -- "$text" <<<"$help" || kv_fail "--help does not mention $text"
done
wide=$(awk 'length($0) > 79' <<<"$help")
[ -z "$wide" ] || kv_fail "--help lines wider than 79 columns:"$'\n'"$wide"

[ "$failures" -eq 0 ] || kv_fail "$failures refusal cases wrong"

# A list typed with spaces after its commas, as people write lists.
"$bin" -q --json --no-save --label=-q -s 64 -d 1 -t "seq1m-q1t1:read, rnd4k-q1t1:read" "$KV_SCRATCH" >"$KV_SCRATCH/out" ||
  kv_fail "a test list with spaces, or a label joined to its option, was refused"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert r["results"][1]["read_done"] and r["results"][3]["read_done"], r' \
  "$KV_SCRATCH/out" || kv_fail "a test list with spaces: $(cat "$KV_SCRATCH/out")"
echo "all refusal cases give one line and exit code 2"

#!/usr/bin/env bash
# The manual page and the bash completion keep up with --help: the commands that --help lists
# (from the program's one table of them) are the page's subsections and the completion's commands,
# no more and no fewer, and every option that a command's --help lists is in that command's part
# of the page and among its completions.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
exe=$(cd "$1" && pwd)/kvdiskbench source=$(cd "$2" && pwd)
page_source=$source/packaging/man/kvdiskbench.1.in
completion=$(cd "$1" && pwd)/completion/kvdiskbench
[ -f /usr/share/bash-completion/bash_completion ] || kv_fail "bash-completion is not installed"

# The page's source with roff's escapes taken out, from one heading to the next.
plain() { sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page_source"; }
section() { plain | sed -n "/^\.SH $1\$/,/^\.SH /p"; }
subsection() {  # the commands' shared text, then the one command's own
  plain | sed -n '/^\.SH COMMANDS$/,/^\.SS /p'
  plain | sed -n "/^\.SS $1\$/,/^\.S[SH] /p"
}
help_options() {  # the options in the Options: block of a --help
  sed -n '/^Options:/,/^$/p' | grep -E '^  -' | awk '{print $1}' | tr ',' '\n'
}

page_commands=$(plain | sed -n '/^\.SH COMMANDS$/,/^\.SH /s/^\.SS \([a-z-]*\)$/\1/p' | sort)
help_commands=$("$exe" --help | sed -n '/^Commands/,/^$/s/^  kvdiskbench \([a-z][a-z-]*\).*/\1/p' | sort)
[ -n "$help_commands" ] || kv_fail "--help lists no command"
[ "$help_commands" = "$page_commands" ] ||
  kv_fail "the commands of --help and of the page differ: $(diff <(echo "$help_commands") <(echo "$page_commands") | grep '^[<>]' | tr '\n' ' ')"
# Each is a command that kvdiskbench answers, not a directory's name (which gets the main usage).
for word in $help_commands; do
  grep -q "^Usage: kvdiskbench $word " <<<"$("$exe" "$word" --help 2>/dev/null)" ||
    kv_fail "--help lists '$word', which kvdiskbench does not answer as a command"
done
# serve works on Windows too, and the page says so.
plain | sed -n '/^\.SS serve$/,/^\.S[SH] /p' | grep -q "On Windows" || kv_fail "the page's serve says nothing of Windows"

# Completion as bash would ask for it: the words so far, the last one being completed.
. /usr/share/bash-completion/bash_completion
. "$completion"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_LINE=${COMP_LINE// : /:}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _kvdiskbench kvdiskbench "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check_command() {  # name ("" for a run), its part of the page
  local name=$1 text=$2 options opt offered
  options=$("$exe" ${name:+"$name"} --help | help_options)
  [ -n "$options" ] || kv_fail "no options in the help of '${name:-kvdiskbench}'"
  offered=" $(complete_words kvdiskbench ${name:+"$name"} -) "
  for opt in $options; do
    grep -qE -- "(^|[^a-z-])$opt([^a-z-]|\$)" <<<"$text" ||
      kv_fail "${name:-kvdiskbench}: $opt is in --help but not in the page"
    [[ $offered == *" $opt "* ]] || kv_fail "${name:-kvdiskbench}: $opt is not completed"
  done
}
check_command "" "$(section OPTIONS)"
for command in $page_commands; do
  check_command "$command" "$(subsection "$command")"
done

# Values, as completed, the last word being the one under the cursor (bash splits at ':'). In an
# empty directory, so that no directory's name joins the commands.
kv_scratch_dir "$1"
cd "$KV_SCRATCH"
completed=$(complete_words kvdiskbench '' | tr ' ' '\n' | sort)
[ "$completed" = "$help_commands" ] ||
  kv_fail "the completion's commands and those of --help differ: $(diff <(echo "$help_commands") <(echo "$completed") | grep '^[<>]' | tr '\n' ' ')"
while IFS='|' read -r expected words; do
  eval "got=\$(complete_words $words)"
  [ "$got" = "$expected" ] || kv_fail "completing '$words': '$got', not '$expected'"
done <<'CASES'
history|kvdiskbench hi
rnd4k-q1t1 rnd4k-q1t1:read rnd4k-q1t1:write|kvdiskbench -t rnd4k-q1
seq1m-q8t1,seq1m-q1t1 seq1m-q8t1,seq1m-q1t1:read seq1m-q8t1,seq1m-q1t1:write|kvdiskbench --tests seq1m-q8t1,seq1m-q1
write|kvdiskbench -t rnd4k-q32t1 : w
csv|kvdiskbench export 3 --format c
|kvdiskbench -s ''
|kvdiskbench serve --listen ''
--help --history-file|kvdiskbench show --h
CASES

# Run ids come from the history that the line names, else the default one, which completing only
# reads: a history file that is not there is not made.
export XDG_DATA_HOME=$KV_SCRATCH/data
mkdir "$KV_SCRATCH/run"
for _ in 1 2; do "$exe" -q -s 64 -d 1 -t rnd4k-q1t1:read "$KV_SCRATCH/run" >/dev/null; done
PATH=$(dirname "$exe"):$PATH
while IFS='|' read -r expected words; do
  eval "got=\$(complete_words $words)"
  [ "$got" = "$expected" ] || kv_fail "completing '$words': '$got', not '$expected'"
done <<'CASES'
1 2|kvdiskbench show ''
1 2|kvdiskbench export --format csv ''
1 2|kvdiskbench compare 2 ''
|kvdiskbench compare 1 2 ''
|kvdiskbench delete 2 ''
|kvdiskbench show --history-file "$KV_SCRATCH/none.sqlite" ''
10 3 5|kvdiskbench gate --baseline last : ''
1 2 data last:10 last:3 last:5 run|kvdiskbench gate --baseline ''
CASES
[ ! -e "$KV_SCRATCH/none.sqlite" ] || kv_fail "completing made a history file"

# The page's tests and defaults are the program's: each name that the completion offers (which the
# build took from the catalogue) is in its TESTS, and each default is the one --help states.
for name in $(complete_words kvdiskbench -t ''); do
  [[ $name == all || $name == *:* ]] && continue
  grep -qE "^$name\s" <<<"$(section TESTS)" || kv_fail "the page's TESTS lack $name"
done
for opt in size duration passes; do
  default=$("$exe" --help | grep -oE -- "--$opt [A-Z]+:[0-9]+\.\.[0-9]+=[0-9]+" | sed 's/.*=//')
  [ -n "$default" ] || kv_fail "--help states no default for --$opt"
  section OPTIONS | sed -n "/--$opt /,/^\.TP/p" | tr '\n' ' ' | grep -q "default $default\." ||
    kv_fail "the page's default for --$opt is not $default"
done

# Formats as the program names them in a refusal (from its one table of formats): the completion
# offers those names, and the page lists them and their extensions where each command takes them.
names=$({ "$exe" --format '?' 2>&1 || true; } | sed -n "s/.* is not one of \(.*\) (see --help)\$/\1/p" | sed 's/, / /g; s/ or / /')
extensions=$({ "$exe" -o run.unknown 2>&1 || true; } | sed -n "s/.* does not end in \(.*\); give --format.*/\1/p" |
  sed 's/, / /g; s/ or / /')
[ "$(wc -w <<<"$names")" -ge 5 ] && [ "$(wc -w <<<"$extensions")" -eq "$(wc -w <<<"$names")" ] ||
  kv_fail "no list of formats in the refusals: '$names', '$extensions'"
sorted() { printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/ $//'; }
# shellcheck disable=SC2086 # the lists are words
# A fleet has no metrics form: each host writes its own.
fleet_names=$(sed 's/\bopenmetrics\b//' <<<"$names")
for entry in "run|$(sorted $names record)" "export 3|$(sorted $names)" "fleet|$(sorted text $fleet_names)"; do
  read -r -a command <<<"${entry%%|*}"
  [ "${command[0]}" = run ] && command=()
  got=$(complete_words kvdiskbench ${command[@]+"${command[@]}"} --format '')
  [ "$got" = "${entry#*|}" ] || kv_fail "completing ${entry%%|*} --format: '$got', not '${entry#*|}'"
done
entry_of() { sed -n "/^\.BI $1 /,/^\.TP/p"; }  # one option's paragraph of a part of the page
for name in $names; do
  for part in "$(section OPTIONS)" "$(subsection export)" "$(subsection fleet)"; do
    entry_of --format <<<"$part" | grep -qw -- "$name" || kv_fail "the page's --format lists no $name"
  done
done
for extension in $extensions; do
  entry_of -o <<<"$(section OPTIONS)" | grep -qF -- "$extension" || kv_fail "the page's --output lists no $extension"
done

# The page renders without a warning from man's formatter.
sed "s/@PROJECT_VERSION@/0/" "$page_source" >"${TMPDIR:-/tmp}/kvdiskbench-page.$$.1"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "${TMPDIR:-/tmp}/kvdiskbench-page.$$.1" 2>&1 >/dev/null || true)
rm -f "${TMPDIR:-/tmp}/kvdiskbench-page.$$.1"
[ -z "$warnings" ] || kv_fail "the page's warnings: $warnings"
echo "manual page and completion: ok"

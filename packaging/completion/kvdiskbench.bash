# Bash completion for kvdiskbench: commands, options, test names and formats.
# A new command needs its name in kv_commands and its options in _kvdiskbench_options_of.

_kvdiskbench_options_of() {
    case $1 in
        run) echo "-s --size -t --tests -d --duration -n --passes --json --format -o --output
                   --no-save --history-file --label -q --quiet -h --help --version" ;;
        history | show | compare | delete | import) echo "--history-file -h --help" ;;
        fleet) echo "--name --since --last-import --format -o --output --history-file -h --help" ;;
        export) echo "--format -o --output --history-file -h --help" ;;
        serve) echo "--listen --open --history-file -h --help" ;;
    esac
}

# The part of a -t list after its last comma, completed from the names and their suffixes.
_kvdiskbench_tests() {
    local cur=$1 head="" word
    [[ $cur == *,* ]] && head=${cur%,*},
    local names="all seq1m-q8t1 seq1m-q1t1 rnd4k-q32t1 rnd4k-q1t1"
    local candidates=""
    for word in $names; do
        candidates+=" $head$word"
        [[ $word != all ]] && candidates+=" $head$word:read $head$word:write"
    done
    COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
}

_kvdiskbench() {
    local cur prev words cword
    _init_completion -n := || return
    local kv_commands="history show compare export delete import fleet serve"
    local command=run
    if ((cword > 1)) && [[ " $kv_commands " == *" ${words[1]} "* ]]; then
        command=${words[1]}
    fi

    case $prev in
        -t | --tests)
            _kvdiskbench_tests "$cur"
            __ltrim_colon_completions "$cur"
            return ;;
        --format)
            # The render table's names (kvdiskbench --help lists them); fleet adds its text table
            # and the run the record's other name.
            local formats="json csv markdown svg html"
            case $command in
                fleet) formats="text $formats" ;;
                run) formats+=" record" ;;
            esac
            COMPREPLY=($(compgen -W "$formats" -- "$cur"))
            return ;;
        --output | -o | --history-file)
            _filedir
            return ;;
        -s | --size | -d | --duration | -n | --passes | --listen | --label | --name | --since)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_kvdiskbench_options_of "$command")" -- "$cur"))
    elif ((cword == 1)); then
        COMPREPLY=($(compgen -W "$kv_commands" -- "$cur"))
        _filedir -d
    elif [[ $command == run ]]; then
        _filedir -d
    fi
}
complete -F _kvdiskbench kvdiskbench kvdiskbench.exe

# bash completion for orvantactl
#
# Works on its own in any bash with programmable completion; when bash-completion is loaded,
# the command after "run ... --" is completed with that command's own completion.

# Adds to COMPREPLY the words of the list that begin with the current word. The list is our own
# fixed vocabulary, so handing it to compgen -W (which expands its words) is safe.
_orvantactl_words() {
    local IFS=$' \t\n'
    COMPREPLY+=($(compgen -W "$1" -- "$cur"))
}

# Lease identifiers from "orvantactl lease list --json". The report is pretty-printed with one
# key per line; only lines that are exactly an "id" key with a plain string value count, so a
# lease name or anything else in the document cannot pose as an identifier. The identifiers are
# matched against the current word by hand, never given to compgen -W, which would expand them.
_orvantactl_lease_ids() {
    local tool=orvantactl line id
    # Ask the same program that is being completed when it was typed with a path.
    if [[ ${COMP_WORDS[0]-} == */* && -x ${COMP_WORDS[0]-} ]]; then
        tool=${COMP_WORDS[0]}
    fi
    local pattern='^[[:space:]]*"id"[[:space:]]*:[[:space:]]*"([^"\\[:space:][:cntrl:]]+)"[[:space:]]*,?[[:space:]]*$'
    while IFS= read -r line; do
        if [[ $line =~ $pattern ]]; then
            id=${BASH_REMATCH[1]}
            if [[ $id == "$cur"* ]]; then
                COMPREPLY+=("$(printf '%q' "$id")")
            fi
        fi
    done < <("$tool" lease list --json 2>/dev/null </dev/null)
}

# Completes the command line of "run" after its "--" at word index $1.
_orvantactl_run_command() {
    local start=$(($1 + 1))
    if declare -F _command_offset >/dev/null; then
        _command_offset "$start"
        return
    fi
    if ((COMP_CWORD == start)); then
        # Builtins, functions and programs found twice on the search path are offered once;
        # mapfile keeps names such as "[" from being expanded.
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -c -- "$cur" | sort -u)
    else
        # Without bash-completion the arguments of the command are file names.
        compopt -o default 2>/dev/null
    fi
}

_orvantactl() {
    local cur=${COMP_WORDS[COMP_CWORD]-}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            _orvantactl_words "--help -h"
        else
            _orvantactl_words "start stop toggle extend status lease run open help"
        fi
        return 0
    fi

    local command=${COMP_WORDS[1]-}
    case $command in
    start)
        case $prev in
        --profile) _orvantactl_words "custom presentation download work" ;;
        --display) _orvantactl_words "on off" ;;
        --minutes) ;;
        *) _orvantactl_words "--minutes --indefinite --profile --display" ;;
        esac
        ;;
    status)
        ((COMP_CWORD == 2)) && _orvantactl_words "--json"
        ;;
    lease)
        local action=${COMP_WORDS[2]-}
        if ((COMP_CWORD == 2)); then
            _orvantactl_words "acquire release list"
        elif [[ $action == acquire ]]; then
            case $prev in
            --name | --ttl) ;;
            *) _orvantactl_words "--name --ttl" ;;
            esac
        elif [[ $action == release ]]; then
            ((COMP_CWORD == 3)) && _orvantactl_lease_ids
        elif [[ $action == list ]]; then
            ((COMP_CWORD == 3)) && _orvantactl_words "--json"
        fi
        ;;
    run)
        local i
        for ((i = 2; i < COMP_CWORD; i++)); do
            if [[ ${COMP_WORDS[i]} == -- ]]; then
                _orvantactl_run_command "$i"
                return 0
            fi
            # The value of an option is never the separator.
            [[ ${COMP_WORDS[i]} == --name || ${COMP_WORDS[i]} == --ttl ]] && ((i++))
        done
        case $prev in
        --name | --ttl) ;;
        *) _orvantactl_words "--name --ttl --" ;;
        esac
        ;;
    esac
    return 0
}

complete -F _orvantactl orvantactl

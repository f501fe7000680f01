# Which folder of src/ may include which, one way down: every folder may include its own
# headers; a platform facility the facilities before it in this order; the protocol the platform;
# the closed-lid core nothing of ours; the helper's transport the protocol and the platform;
# the runner nothing of ours (it is one POSIX source and links nothing of ours); a
# program (cli, helper, a stand-in) the platform and the protocol, and the helper its core and
# its transport besides. No program includes another one's folder, and src/ nothing outside it.
platform_order="base text files prefs process power service bus inhibit urlhandler"

# may_include FROM TO: whether src/FROM may include a header of src/TO.
may_include() {
    local from=$1 to=$2
    [ "$from" = "$to" ] && return 0
    case "$from" in
    platform/*)
        local facility
        for facility in $platform_order; do
            [ "platform/$facility" = "$from" ] && return 1
            [ "platform/$facility" = "$to" ] && return 0
        done
        return 1
        ;;
    protocol) [[ $to == platform/* ]] ;;
    closedlid) return 1 ;;
    runner) return 1 ;;
    helper/transport) [[ $to == platform/* || $to == protocol ]] ;;
    helper) [[ $to == platform/* || $to == protocol || $to == closedlid || $to == helper/transport ]] ;;
    *) [[ $to == platform/* || $to == protocol ]] ;;
    esac
}

# include_directives FILE...: one line "file<TAB>line<TAB>form<TAB>operand" for every include in
# the files, form q for "...", a for <...> and m for a macro. The preprocessor takes more
# spellings than "#include": spaces or tabs around the #, %: for #, comments inside the
# directive, a line continued with a backslash, #include_next and #import; each is read here as
# the compiler reads it. A text that only looks like an include (in a comment or a string) is
# judged as well: that costs nothing where it points nowhere it must not.
include_directives() {
    awk '
        function directive(file, line, text,    rest, operand) {
            # Comments become a space, as the preprocessor makes them, before the directive
            # is read; one that began on an earlier line ends in "*/", read like a "#".
            gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", text)
            if (!match(text, /(#|%:|\*\/)[ \t\f\v]*(include_next|include|import)/)) {
                return
            }
            rest = substr(text, RSTART + RLENGTH)
            if (rest ~ /^[A-Za-z0-9_]/) {
                return
            }
            sub(/^[ \t\f\v]+/, "", rest)
            if (match(rest, /^"[^"]*"/)) {
                operand = substr(rest, 2, RLENGTH - 2)
                printf "%s\t%d\tq\t%s\n", file, line, operand
            } else if (match(rest, /^<[^>]*>/)) {
                operand = substr(rest, 2, RLENGTH - 2)
                printf "%s\t%d\ta\t%s\n", file, line, operand
            } else if (text ~ /^[ \t\f\v]*(#|%:)/ && rest ~ /^[A-Za-z_]/) {
                printf "%s\t%d\tm\t%s\n", file, line, rest
            }
        }
        FNR == 1 { continued = 0 }
        {
            if (!continued) {
                first = FNR
                pending = ""
            }
            continued = sub(/\\$/, "")
            pending = pending $0
            if (!continued) {
                directive(FILENAME, first, pending)
            }
        }
    ' "$@"
}

# normal_path PATH: sets normal to PATH without "." and "..", or to nothing when ".." leaves the
# repository (a variable, not output: the check calls it for every include).
normal_path() {
    local part parts=() IFS=/
    normal=
    for part in $1; do
        case "$part" in
        "" | .) ;;
        ..)
            [ ${#parts[@]} -eq 0 ] && return 0
            unset 'parts[${#parts[@]}-1]'
            ;;
        *) parts+=("$part") ;;
        esac
    done
    normal="${parts[*]}"
}

# included_file FILE FORM OPERAND: sets included to the file of the repository that the include
# names, found where the compiler looks (the including file's folder for "...", then src/ and
# the top, which the build puts on the include path; a header made from NAME.in counts as
# NAME), or to nothing.
included_file() {
    local file=$1 form=$2 operand=$3 candidate
    local candidates=("src/$operand" "$operand")
    [ "$form" = q ] && candidates=("${file%/*}/$operand" "${candidates[@]}")
    [[ $operand == /* ]] && candidates=("${operand#"$PWD"/}")
    included=
    for candidate in "${candidates[@]}"; do
        [[ $candidate == /* ]] && return 0
        normal_path "$candidate"
        if [ -n "$normal" ] && { [ -f "$normal" ] || [ -f "$normal.in" ]; }; then
            included=$normal
            return 0
        fi
    done
}

# folder_of PATH: sets folder to the folder of a repository path as a layer names it: its path
# from src/ ("." for src/ itself), or from src/ upwards ("../tests/support") for one outside.
folder_of() {
    local path=$1
    if [[ $path == src/* ]]; then
        path=${path#src/}
        if [[ $path == */* ]]; then folder=${path%/*}; else folder=.; fi
    elif [[ $path == */* ]]; then
        folder=../${path%/*}
    else
        folder=..
    fi
}

# layer_files: every file of src/ that git tracks or would add (new files, not ignored ones),
# whatever its name, since a file of any name can be included.
layer_files() {
    git ls-files --cached --others --exclude-standard -- src | sort -u
}

# layer_findings: one line per include in src/ that points the wrong way, or that this check
# cannot judge.
layer_findings() {
    local file files=() line form operand from to normal included folder
    while IFS= read -r file; do
        if [ -L "$file" ]; then
            echo "$file: a symbolic link in src/ hides which folder a file belongs to [layers]"
        elif [ -f "$file" ]; then
            files+=("$file")
        fi
    done < <(layer_files)
    [ ${#files[@]} -eq 0 ] && return 0
    include_directives "${files[@]}" | while IFS=$'\t' read -r file line form operand; do
        if [ "$form" = m ]; then
            echo "$file:$line: an include through a macro cannot be judged; name the header [layers]"
            continue
        fi
        folder_of "$file"
        from=$folder
        included_file "$file" "$form" "$operand"
        if [ "$form" = a ]; then
            [ -z "$included" ] && continue
            echo "$file:$line: the tree's own header $operand is included in angle brackets;" \
                "write #include \"$operand\" [layers]"
        fi
        if [ -n "$included" ]; then
            folder_of "$included"
            to=$folder
        else
            # Not in the repository (a header the build makes, or none at all): judged as
            # written, from src/.
            [[ $operand == */* ]] || continue
            normal_path "${operand%/*}"
            to=$normal
        fi
        may_include "$from" "$to" || echo "$file:$line: $from may not include $operand [layers]"
    done
    return 0
}

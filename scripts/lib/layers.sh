# Which folder of src/ may include which, one way down: every folder may include its own
# headers; a platform facility the facilities before it in this order; the protocol the platform;
# the closed-lid core nothing of ours; the helper's transport the protocol and the platform;
# a program (cli, helper, runner, a stand-in) the platform and the protocol, and the
# helper its core and its transport besides. No program includes another one's folder.
platform_order="base text files prefs process power service bus urlhandler"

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
    helper/transport) [[ $to == platform/* || $to == protocol ]] ;;
    helper) [[ $to == platform/* || $to == protocol || $to == closedlid || $to == helper/transport ]] ;;
    *) [[ $to == platform/* || $to == protocol ]] ;;
    esac
}

# layer_findings: one line per include in src/ that points the wrong way.
layer_findings() {
    local file line target from to
    git ls-files 'src/*.cpp' 'src/*.h' 'src/*.h.in' | while IFS= read -r file; do
        from=${file#src/}
        from=${from%/*}
        { grep -n '^#include "[^"]*/[^"]*"' "$file" || true; } | while IFS= read -r line; do
            target=${line#*\"}
            target=${target%\"*}
            to=${target%/*}
            may_include "$from" "$to" ||
                echo "$file:${line%%:*}: $from may not include $target [layers]"
        done
    done
    return 0
}

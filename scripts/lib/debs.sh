# Download-only of Debian packages for a system test's throwaway container, into a folder of
# the build: nothing is installed on this machine. Sourced by the scripts that fetch a tier's
# packages. The container overlays this machine's root, so a package installed here already is
# there too; the caller names only what this machine lacks.
#
#   debs_download OUT WHAT PACKAGE...
#
# leaves the .deb files and the list `packages` (the names to install) in OUT, or, when they
# cannot be had, says why on standard error and in OUT/not-downloaded (where the tests read it
# for their skip) and returns 0 all the same: the tests of that tier then skip.

debs_installed() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

debs_download() {
    local out=$1 what=$2
    shift 2
    if [ "$(id -u)" -ne 0 ]; then
        debs_not_downloaded "$out" "$what" "downloading with apt-get needs root"
        return 0
    fi
    if ! command -v apt-get >/dev/null; then
        debs_not_downloaded "$out" "$what" "apt-get is not here"
        return 0
    fi
    mkdir -p "$out/partial"
    echo "Downloading the $what into $out..."
    rm -f "$out/packages"
    if [ $# -gt 0 ]; then
        # Another apt-get on this machine holds the lock for a while; it is waited for. The
        # package lists may be older than the registry's files: one update fixes a missing file.
        if ! debs_fetch "$out" "$@"; then
            apt-get update -qq >>"$out/download.log" 2>&1 || true
            if ! debs_fetch "$out" "$@"; then
                debs_not_downloaded "$out" "$what" \
                    "apt-get failed: $(tail -n 3 "$out/download.log" | tr '\n' ' ')"
                return 0
            fi
        fi
    fi
    rm -rf "$out/partial" "$out/lock" "$out/not-downloaded"
    printf '%s\n' "$@" >"$out/packages"
    echo "$(find "$out" -maxdepth 1 -name '*.deb' | wc -l) packages in $out"
}

debs_fetch() {
    local out=$1
    shift
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --download-only \
        --no-install-recommends -o DPkg::Lock::Timeout=300 -o Dir::Cache::archives="$out" \
        "$@" >"$out/download.log" 2>&1
}

debs_not_downloaded() {
    local out=$1 what=$2 why=$3
    echo "$what not downloaded: $why" >&2
    # A folder without the list of what it should hold is not mistaken for a complete one.
    mkdir -p "$out"
    rm -f "$out/packages"
    echo "$why" >"$out/not-downloaded"
}

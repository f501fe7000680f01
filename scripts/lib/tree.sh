# Sourced by the scripts that work on a copy of the tree (scripts/package, scripts/test).

# copy_tree DEST: copies the tree into DEST (created if missing). In a git checkout, the files
# git knows of as they are in the work tree: uncommitted changes and new files that are not
# ignored go along, files deleted but not yet committed stay out. Elsewhere (an unpacked
# tarball), everything but ./build and ./.git.
copy_tree() {
    local dest
    dest=$(realpath -m "$1")
    mkdir -p "$dest"
    (
        cd "$(dirname "${BASH_SOURCE[0]}")/../.."
        if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git ls-files -z --cached --others --exclude-standard |
                while IFS= read -r -d '' file; do
                    # An if, not &&: a deleted last file must not fail the pipeline.
                    if [ -e "$file" ]; then printf '%s\0' "$file"; fi
                done |
                tar --null --files-from=- -cf - | tar -C "$dest" -xf -
        else
            tar --exclude=./build --exclude=./.git -cf - . | tar -C "$dest" -xf -
        fi
    )
}

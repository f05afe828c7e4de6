#!/bin/sh
# scripts/install-deps takes what to install from debian/control's
# Build-Depends and its own arguments, and runs no apt at all when every one is
# installed. It runs here in a copy of the two files, with stand-ins for apt-get
# and sudo that only note how they were called.
#
#   check_install_deps.sh SOURCE_DIR
set -eu

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
absent=sorafuda-test-no-such-package

mkdir "$work/bin"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$work/bin/apt-get"
printf '#!/bin/sh\necho "sudo $*" >>"%s/calls"\nexec "$@"\n' "$work" >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"

failures=0
# case  arguments  an extra Build-Depends  what apt-get must be asked (a grep -E
# pattern of every call, in order; empty: no call at all)
check() {
    name=$1 args=$2 extra_build_depends=$3 expected=$4
    tree="$work/tree-$name"
    mkdir -p "$tree/scripts" "$tree/debian"
    cp "$source_dir/scripts/install-deps" "$tree/scripts/"
    if [ -n "$extra_build_depends" ]; then
        sed "s/^Build-Depends:/Build-Depends: $extra_build_depends,/" \
            "$source_dir/debian/control" >"$tree/debian/control"
    else
        cp "$source_dir/debian/control" "$tree/debian/control"
    fi
    rm -f "$work/calls"
    touch "$work/calls"
    # shellcheck disable=SC2086
    if ! PATH="$work/bin:$PATH" "$tree/scripts/install-deps" $args >"$work/output" 2>&1; then
        echo "$name: install-deps failed:" >&2
        cat "$work/output" >&2
        failures=$((failures + 1))
        return
    fi
    calls=$(grep '^apt-get' "$work/calls" | tr '\n' ';' || true)
    if [ -z "$expected" ] && [ -z "$calls" ]; then
        return
    fi
    if [ -z "$expected" ] || ! printf '%s\n' "$calls" | grep -Eqx "$expected"; then
        echo "$name: apt-get was called as" >&2
        cat "$work/calls" >&2
        echo "$name: expected calls matching: ${expected:-(none)}" >&2
        failures=$((failures + 1))
    fi
}

# Run after install-deps itself, so everything debian/control names is here.
check all-installed "" "" ""
check installed-argument "dpkg" "" ""
check missing-argument "$absent" "" \
    "apt-get .* update .*;apt-get .* install .* $absent;"
check missing-build-dependency "" "$absent" \
    "apt-get .* update .*;apt-get .* build-dep .* $work/tree-missing-build-dependency/;"
check both-missing "$absent" "$absent" \
    "apt-get .* update .*;apt-get .* build-dep .*;apt-get .* install .* $absent;"

[ "$failures" -eq 0 ] || exit 1
echo "install-deps asked apt for what was missing, and only then"

#!/bin/sh
# debian/control's Build-Depends must name the packages scripts/install-deps
# installs, so that `apt-get build-dep .` brings all that building and testing
# need: g++ and dpkg-dev come with build-essential, which apt adds to every
# build-dep, and debhelper is named by its compatibility level.
#
#   check_build_depends.sh SOURCE_DIR
set -eu

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The words of the packages=( ... ) list, but "$@".
sed -n '/^packages=(/,/^)/p' "$source_dir/scripts/install-deps" |
    sed -e 's/packages=(//' -e 's/^)//' -e 's/"\$@"//' -e 's/#.*//' | tr -s ' \t' '\n\n' |
    grep -v -x -e '' -e g++ -e dpkg-dev | sed 's/^debhelper$/debhelper-compat/' | sort >"$work/install-deps"

# The names in the Build-Depends field, without versions or build profiles.
awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
     on && /^[ \t]/ { print; next }
     on && !/^#/ { on = 0 }' "$source_dir/debian/control" |
    tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/<[^>]*>//g' -e 's/[ \t]//g' | grep -v -x '' |
    sort >"$work/build-depends"

if ! diff -u "$work/install-deps" "$work/build-depends"; then
    echo "check_build_depends.sh: scripts/install-deps (-) and debian/control's Build-Depends (+) differ" >&2
    exit 1
fi
echo "both name $(wc -l <"$work/build-depends") packages"

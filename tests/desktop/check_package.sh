#!/bin/sh
# Builds the .deb as ./scripts/package does, into BUILD_DIR, and fails on any
# error or warning lintian reports on it and on any hardening tag, whatever its
# level.
#
#   check_package.sh SOURCE_DIR BUILD_DIR
set -eu

source_dir=$1
build=$2

"$source_dir/scripts/package" "$build"
for deb in "$build"/sorafuda_*.deb; do
    echo "lintian $deb"
    report=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1) || true
    printf '%s\n' "$report"
    if printf '%s\n' "$report" | grep -Eq '^(E|W): |hardening-'; then
        echo "check_package.sh: lintian found problems in $deb" >&2
        exit 1
    fi
done

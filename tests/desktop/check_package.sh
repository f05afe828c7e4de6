#!/bin/sh
# Builds the package from debian/ as ./scripts/package does, into BUILD_DIR, and
# fails on any error or warning lintian reports on its .changes (the binary
# package, its debug symbols and the source package) and on any hardening tag,
# whatever its level.
#
#   check_package.sh SOURCE_DIR BUILD_DIR
set -eu

source_dir=$1
build=$2

"$source_dir/scripts/package" "$build"
for changes in "$build"/sorafuda_*.changes; do
    echo "lintian $changes"
    # Its status fails the test too: it is not 0 when lintian cannot run.
    status=0
    report=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$changes" 2>&1) ||
        status=$?
    printf '%s\n' "$report"
    if [ "$status" -ne 0 ] || printf '%s\n' "$report" | grep -Eq '^(E|W): |hardening-'; then
        echo "check_package.sh: lintian found problems in $changes" >&2
        exit 1
    fi
done

#!/usr/bin/env bash
# The manual pages against groff, man and the programs they describe:
#  - groff with every warning on (-ww) reports nothing, and man -l renders
#    each page with its NAME section;
#  - each program answers --version with the release of debian/changelog;
#  - every option a program's --help names is described in its page.
#
# Usage: check-man-pages.sh SOURCE_DIR PROGRAM_DIR
set -u
src=$1
bin=$2
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
for page in gwick.6 gwick-host.6 gwick-sysop.8; do
    file=$src/man/$page
    program=${page%.*}
    warnings=$(groff -man -ww -z "$file" 2>&1)
    [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
    shown=$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man --warnings -l "$file" 2>/tmp/man-warn.$$)
    [ -s /tmp/man-warn.$$ ] && fail "$page: man warns: $(cat /tmp/man-warn.$$)"
    rm -f /tmp/man-warn.$$
    grep -q "^NAME" <<<"$shown" || fail "$page: man -l shows no NAME section"
    grep -q "^       $program - " <<<"$shown" || fail "$page: NAME does not name $program"

    # --help and --version must not wait for a key or a lock: a bounded run,
    # with no input.
    said=$(timeout 10 "$bin/$program" --version </dev/null 2>&1)
    grep -q "$version" <<<"$said" || fail "$program --version says '$said', not $version"
    help=$(timeout 10 "$bin/$program" --help </dev/null 2>&1)
    for option in $(grep -o -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u); do
        grep -q -- "${option//-/\\\\-}\\b" "$file" || fail "$page does not describe $option"
    done
done
[ "$failed" -eq 0 ] && echo "manual pages, versions and options agree"
exit "$failed"

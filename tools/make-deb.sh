#!/usr/bin/env bash
# Builds the Debian package from the source tree SRC with Debian's own tools
# (dpkg-buildpackage and debhelper, debian/ of the tree) and leaves
# glimmr-wick_VERSION_ARCH.deb in OUT; prints its path as the last line.
# The tree is copied first, so the build never writes into the source tree
# or beside it (dpkg-buildpackage puts its results into the parent
# directory), and build directories are left out of the copy.
#
# Usage: make-deb.sh SRC OUT [JOBS]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: make-deb.sh SRC OUT [JOBS]" >&2; exit 2; }
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
jobs=${3:-4}

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb=glimmr-wick_${version}_${arch}.deb
stage=$out/deb-stage
tree=$stage/glimmr-wick-$version
log=$out/deb-build.log

rm -rf "$stage"
mkdir -p "$tree"
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' \
    --exclude='./obj-*' --exclude='./debian/.debhelper' --exclude='./debian/glimmr-wick' \
    -cf - . | tar -C "$tree" -xf -

if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs noddebs" \
        dpkg-buildpackage -b -us -uc) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "make-deb.sh: the package did not build; the whole log is $log" >&2
    exit 1
fi
mv "$stage/$deb" "$out/$deb"
rm -rf "$stage"
echo "$out/$deb"

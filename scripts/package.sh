#!/usr/bin/env bash
# Builds every Debian package of the tree (dpkg-buildpackage, binary only,
# unsigned) and puts them, with the build's .changes and .buildinfo, in dist/.
# The build happens in obj-<triplet>/ inside the tree, never in build/.
# Jobs: DEB_BUILD_OPTIONS=parallel=N (default: 2).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=2}
dpkg-buildpackage -us -uc -b

# dpkg-buildpackage writes next to the source folder; the packages of this
# version are moved from there, older ones in dist/ are dropped.
version=$(dpkg-parsechangelog -S Version)
rm -rf dist
mkdir dist
shopt -s nullglob
mv ../*_"${version}"_*.deb ../telmar_"${version}"_*.changes ../telmar_"${version}"_*.buildinfo dist/
debian/rules clean >/dev/null
ls -1 dist

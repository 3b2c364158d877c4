#!/usr/bin/env bash
# Builds the Debian package quenvale_<version>_amd64.deb into build/package/ and
# checks it with lintian. Builds in build/, the folder scripts/test.sh uses, so
# after the tests only the package itself is made.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build
# A Debian package installs under /usr, whatever an earlier configuration chose.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)" --target quenvale quenvale-gui qv_package_files
rm -f "$build"/package/quenvale_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls "$build"/package/quenvale_*.deb)
# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "Package: $deb"

#!/usr/bin/env bash
# Builds the Debian package: build/tolvane_<version>_amd64.deb, then runs lintian on it.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh --package
# The same Release build as scripts/run.sh, with the prefix the package installs to and the
# hardening flags Debian builds its own packages with (all of them: bind now, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build
(cd build && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CPACK_PACKAGE_VERSION:.*=//p' build/CMakeCache.txt 2>/dev/null || true)
[ -n "$version" ] || version=$(build/tolvane --version | cut -d' ' -f2)
package=build/tolvane_${version}_amd64.deb
[ -f "$package" ] || { echo "cpack did not write $package" >&2; exit 1; }
echo "Built $package"
dpkg-deb --field "$package" Package Version Depends Recommends
# Errors fail the build; the warnings we keep are listed in docs/install.md.
lintian --fail-on error "$package"

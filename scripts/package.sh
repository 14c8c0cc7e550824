#!/usr/bin/env bash
# Builds the Debian package build/jumbletop_<version>_<arch>.deb: sets up and
# builds as setup.sh does, then packs what `cmake --install` installs with
# CPack's DEB generator (Depends from dpkg-shlibdeps, see packaging/) and
# checks it with lintian.
# Install it with: sudo apt install ./build/jumbletop_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${JUMBLETOP_BUILD_DIR:-build}
rm -f "$build_dir"/jumbletop_*.deb
(cd "$build_dir" && cpack -G DEB)
package=$(ls "$build_dir"/jumbletop_*.deb)
if command -v lintian >/dev/null 2>&1; then
  # lintian leaves a cache file in TMPDIR; keep it in the build tree.
  scratch=$(mktemp -d "$build_dir/lintian.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  TMPDIR=$scratch lintian --fail-on error "$package"
fi
echo "package: $package"

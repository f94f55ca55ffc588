#!/usr/bin/env bash
# Builds the Debian package of mailtally in its own build folder, with Debian's hardening flags
# and without tests or benchmarks, and prints the package's path:
#   bash packaging/build-deb.sh [BUILD_DIR]        # default build-deb
#   sudo apt-get install ./build-deb/mailtally_*.deb
# Needs dpkg-dev (dpkg-buildflags, dpkg-shlibdeps) and file besides the build tools.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build-deb}")
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DMAILTALLY_DEBIAN_BUILDFLAGS=ON -DMAILTALLY_BUILD_TESTS=OFF -DMAILTALLY_BUILD_BENCHMARKS=OFF \
  >/dev/null
cmake --build "$build_dir" --parallel "${MAILTALLY_BUILD_JOBS:-$(nproc)}" >&2
rm -f "$build_dir"/mailtally_*.deb
(cd "$build_dir" && cpack -G DEB >&2)
ls "$build_dir"/mailtally_*.deb

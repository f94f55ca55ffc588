#!/usr/bin/env bash
# Builds mailtally and runs every test: unit tests, the end-to-end tests against the stand-in
# statistics service, a real Dovecot and a real Prometheus, and the Debian package, its service
# under a real systemd, the dashboard and the alert rules.
#
#   test.sh [--sanitize=address|thread] [CMAKE ARGS...]
#
# --sanitize=address builds with the address and undefined-behaviour sanitizers in build-asan/,
# --sanitize=thread with the thread sanitizer in build-tsan/, both without the benchmarks; a
# sanitizer report in any test, or in any process a test starts, fails that test.
# MAILTALLY_BUILD_DIR overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build_options=(-DMAILTALLY_BUILD_BENCHMARKS=ON)
default_build_dir=build
case ${1-} in
  --sanitize=address)
    build_options=(-DMAILTALLY_SANITIZE_ADDRESS=ON -DMAILTALLY_BUILD_BENCHMARKS=OFF)
    default_build_dir=build-asan
    shift
    ;;
  --sanitize=thread)
    build_options=(-DMAILTALLY_SANITIZE_THREAD=ON -DMAILTALLY_BUILD_BENCHMARKS=OFF)
    default_build_dir=build-tsan
    shift
    ;;
  --sanitize=*)
    echo "test.sh: unknown sanitizer '${1#--sanitize=}' (address or thread)" >&2
    exit 2
    ;;
esac
bash scripts/install-deps.sh --test
build_dir=${MAILTALLY_BUILD_DIR:-$default_build_dir}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAILTALLY_BUILD_TESTS=ON "${build_options[@]}" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600

#!/usr/bin/env bash
# Builds one fuzz target (clang-14, libFuzzer, address and undefined-behaviour sanitizers) in its
# own build directory and runs it for SECONDS seconds, starting from its committed corpus.
# New inputs go to a scratch folder, crashes and hangs to a findings folder, both in the build
# directory; the committed corpus is only read. Further arguments go to libFuzzer.
#
#   bash scripts/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [LIBFUZZER_OPTION...]; targets: $(ls fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
corpus=fuzz/corpus/$target
if [ ! -d "$corpus" ]; then
  echo "no fuzz target '$target'; targets: $(ls fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
fi

bash scripts/install-deps.sh --fuzz
build_dir=${MAILTALLY_FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build_dir"
# Several targets may run at once; their builds take turns.
flock "$build_dir/.build-lock" bash -c '
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DMAILTALLY_FUZZ=ON -DMAILTALLY_BUILD_TESTS=OFF -DMAILTALLY_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$1" --target "$2_fuzzer" --parallel 8' _ "$build_dir" "$target"

scratch=$build_dir/scratch/$target
findings=$build_dir/findings/$target
mkdir -p "$scratch" "$findings"
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
  -artifact_prefix="$findings/")
if [ -f "fuzz/$target.dict" ]; then
  options+=(-dict="fuzz/$target.dict")
fi
exec "$build_dir/fuzz/${target}_fuzzer" "${options[@]}" "$@" "$scratch" "$corpus"

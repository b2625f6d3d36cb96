#!/usr/bin/env bash
# Configures and builds everything (deliverables, tests, benchmarks) into ./build, or into the
# folder named by BUILD_DIR. TORVA_SANITIZE=ON builds with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
# Lets ccache share JUCE's objects between build folders and checkouts.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build_dir/Makefile" ]; then
  generator=(-G Ninja)
fi

cmake -S . -B "$build_dir" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTORVA_SANITIZE="${TORVA_SANITIZE:-OFF}" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}"

#!/usr/bin/env bash
# Configures and builds everything (deliverables, tests, benchmarks) into ./build, or into the
# folder named by BUILD_DIR. TORVA_SANITIZE=ON builds with ASan and UBSan,
# TORVA_SANITIZE=thread with TSan.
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

# Sanitizer builds compile JUCE again with heavy instrumentation; on a shared machine only one runs
# at a time (the others then find its objects in ccache).
sanitized=false
case "${TORVA_SANITIZE:-OFF}" in OFF|off|0|"") ;; *) sanitized=true ;; esac
if $sanitized && [ -z "${TORVA_BUILD_LOCKED:-}" ] && command -v flock >/dev/null 2>&1; then
  export TORVA_BUILD_LOCKED=1
  exec flock /tmp/torva-sanitizer-build.lock bash "$PWD/scripts/build.sh" "$@"
fi

cmake -S . -B "$build_dir" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTORVA_SANITIZE="${TORVA_SANITIZE:-OFF}" >/dev/null
jobs=${JOBS:-$(nproc)}
# An instrumented JUCE unit needs about 2 GB to compile.
$sanitized && [ "$jobs" -gt 4 ] && jobs=4
cmake --build "$build_dir" --parallel "$jobs"

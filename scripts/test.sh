#!/usr/bin/env bash
# Fresh Debian 12 machine to green tests: installs what is needed, builds, runs every test.
# The tests run under a virtual display, since a few of them open windows.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

build_dir=${BUILD_DIR:-build}
cd "$build_dir"
xvfb-run -a -s "-screen 0 1600x1400x24" \
  ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" --timeout 600

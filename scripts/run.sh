#!/usr/bin/env bash
# Fresh Debian 12 machine to a running TORVA-DEMO: installs what is needed, builds, starts the
# standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
TORVA_TESTS=OFF bash scripts/build.sh

build_dir=${BUILD_DIR:-build}
exec "$(find "$build_dir" -type f -name TORVA-DEMO -path '*Standalone*' | head -n 1)" "$@"

#!/usr/bin/env bash
# Writes PNGs of every view of the panel, Swedish and English, scale 1 and 2, named
# <view>-<sv|en>-<1|2>x.png, from the build in BUILD_DIR (default build) into SCREENSHOT_DIR
# (default build/screenshots). Builds nothing: run scripts/build.sh first. An argument keeps only
# the views whose names start with it.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
out_dir=${SCREENSHOT_DIR:-$build_dir/screenshots}
tool="$build_dir/tests/torva_screenshots"
[ -x "$tool" ] || { echo "no $tool: build first (bash scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

# A throwaway HOME: the views are drawn on fresh processors, never on the user's library or settings.
home=$(mktemp -d /tmp/torva-shots-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
unset XDG_MUSIC_DIR

if [ -n "${DISPLAY:-}" ]; then
  "$tool" "$out_dir" "$@"
else
  xvfb-run -a -s "-screen 0 1600x1400x24" "$tool" "$out_dir" "$@"
fi

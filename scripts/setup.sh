#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  juce-modules-source
  libasound2-dev libfreetype-dev libcurl4-gnutls-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev googletest libbenchmark-dev
  xvfb xauth
  lame
  # The file dialog of LADDA and IMPORTERA MAPP; without it the program shows its own chooser.
  zenity
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Another install (a second terminal, an unattended upgrade) may hold the package manager's locks
# for a while. apt-get waits for dpkg's lock when given a timeout, but not for the lock of the
# package lists that `apt-get update` takes, nor for that of the download folder, so a run that
# failed on a lock is tried again until TORVA_APT_LOCK_WAIT seconds (default 300) have passed.
lock_wait=${TORVA_APT_LOCK_WAIT:-300}
apt_get() {
  local deadline=$((SECONDS + lock_wait)) errors status told=false
  errors=$(mktemp)
  while true; do
    status=0
    $sudo_cmd apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" \
      2>"$errors" || status=$?
    if ((status == 0)) || ! grep -q "Could not get lock" "$errors" || ((SECONDS >= deadline)); then
      break
    fi
    $told || echo "setup: another install holds the package manager; waiting up to ${lock_wait} s" >&2
    told=true
    sleep 2
  done
  cat "$errors" >&2
  ((status == 0)) || ! grep -q "Could not get lock" "$errors" ||
    echo "setup: gave up waiting for the package manager after ${lock_wait} s" >&2
  rm -f "$errors"
  return "$status"
}

if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

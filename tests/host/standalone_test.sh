#!/usr/bin/env bash
# Starts the standalone program (argument 1) under the current display, with its panel in the
# language given as argument 2 ("sv" or "en", stored the way the language button stores it), keeps
# it running a few seconds, then ends it from outside with the signal given as argument 3: INT as
# Ctrl+C in its terminal sends, TERM as kill and a shutdown send, HUP as a closed terminal or a
# logout sends. Each must quit it cleanly, having written its window settings and its state. Runs
# with its own HOME.
set -uo pipefail

program=${1:?usage: standalone_test.sh PROGRAM [sv|en] [INT|TERM|HUP]}
language=${2:-sv}
signal=${3:-INT}
home=$(mktemp -d /tmp/torva-standalone-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache

# The maker-wide settings file the panel reads its language from.
mkdir -p "$home/.config/Kvarnstorm"
cat >"$home/.config/Kvarnstorm/GJUTERIET.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="sprak" val="$language"/>
</PROPERTIES>
XML

if [ -z "${DISPLAY:-}" ]; then
  echo "no display; run the tests under xvfb-run -a" >&2
  exit 1
fi

# Under ASan: JUCE unloads the X11 libraries it opened before the leak check runs, so their
# one-time allocations show up without names. Leaks of the program's own code are caught by the
# unit tests, which run the same code without a window.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

"$program" >"$home/out.log" 2>&1 &
pid=$!

sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "the program ended by itself after start (exit $?)" >&2
  cat "$home/out.log" >&2
  exit 1
fi

kill -"$signal" "$pid"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not quit within 10 s" >&2
  kill -TERM "$pid"; sleep 1; kill -KILL "$pid" 2>/dev/null
  exit 1
fi
wait "$pid"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "the program quit on SIG$signal with exit code $rc" >&2
  cat "$home/out.log" >&2
  exit 1
fi

# A clean quit writes the window's settings and the instrument's state, so the next start finds
# its loops, pattern and knobs again.
settings=$home/.config/TORVA-DEMO/TORVA-DEMO.settings
for key in windowX filterState; do
  if [ ! -f "$settings" ] || ! grep -q "$key" "$settings"; then
    echo "no settings file with $key was written" >&2
    find "$home" >&2
    exit 1
  fi
done
echo "started ($language), ran 3 s and quit cleanly on SIG$signal; settings in ${settings#$home/}"

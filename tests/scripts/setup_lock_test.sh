#!/usr/bin/env bash
# Runs scripts/setup.sh (argument 1) with a stand-in apt-get, dpkg-query and sudo on PATH: every
# package counts as missing, and apt-get fails the way the real one does while another install
# holds its lock. Setup must wait for a lock that is let go and then install, give up on one that
# is never let go, and not wait at all on any other failure.
set -uo pipefail

setup=${1:?usage: setup_lock_test.sh SETUP_SCRIPT}
work=$(mktemp -d /tmp/torva-setup-test-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/bin"

cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_LOG"
if [ -e "$FAKE_LOCK" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
if [ -n "${FAKE_FAILURE:-}" ]; then
  echo "E: $FAKE_FAILURE" >&2
  exit 100
fi
exit 0
FAKE
printf '#!/usr/bin/env bash\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }
count() { grep -cw -- "$1" "$FAKE_LOG" || true; }

# name | seconds the lock is held (never: held throughout) | other failure | setup's wait | exit ok
cases=(
  "lock let go after 3 s|3||60|yes"
  "lock never let go|never||3|no"
  "a failure that is no lock|0|Unable to locate package lame|60|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case_name held failure wait expect_ok <<<"$row"
  failures_before=$failures
  export FAKE_LOG="$work/$RANDOM.log" FAKE_LOCK="$work/lock" FAKE_FAILURE="$failure"
  : >"$FAKE_LOG"
  rm -f "$FAKE_LOCK"
  if [ "$held" != 0 ]; then
    touch "$FAKE_LOCK"
    # The hold is counted from setup's first call of apt-get (a minute at most), not from its
    # start: on a loaded machine its look at the installed packages alone can outlast a few seconds.
    [ "$held" = never ] || (for _ in $(seq 600); do [ -s "$FAKE_LOG" ] && break; sleep 0.1; done
                            sleep "$held"; rm -f "$FAKE_LOCK") &
  fi
  start=$SECONDS
  PATH="$work/bin:$PATH" TORVA_APT_LOCK_WAIT=$wait bash "$setup" >"$work/out" 2>&1
  status=$?
  took=$((SECONDS - start))
  wait
  updates=$(count update)
  installs=$(count install)

  if [ "$expect_ok" = yes ]; then
    [ "$status" -eq 0 ] || fail "exit $status"
    [ "$updates" -ge 2 ] || fail "apt-get update tried $updates times; expected it to wait and try again"
    [ "$installs" -eq 1 ] || fail "apt-get install ran $installs times"
    [ "$took" -ge "$held" ] || fail "done after $took s while the lock was held for $held s"
    grep -q -- "DPkg::Lock::Timeout=[1-9][0-9]* install" "$FAKE_LOG" ||
      fail "apt-get install was not told to wait for dpkg's lock"
  else
    [ "$status" -ne 0 ] || fail "setup succeeded"
    [ "$installs" -eq 0 ] || fail "apt-get install ran although apt-get update failed"
    [ "$took" -le $((wait + 10)) ] || fail "gave up only after $took s (limit $wait s)"
  fi
  if [ -n "$failure" ]; then
    [ "$updates" -eq 1 ] || fail "a failure that is no lock was tried $updates times"
    grep -q "$failure" "$work/out" || fail "apt-get's own message was not shown"
  fi
  [ "$held" = never ] && { grep -q "gave up waiting" "$work/out" || fail "no message on giving up"; }
  [ "$failures" -eq "$failures_before" ] || cat "$work/out" "$FAKE_LOG" >&2
done

[ "$failures" -eq 0 ] && echo "setup waits for the package manager: all cases passed"
exit $((failures > 0))

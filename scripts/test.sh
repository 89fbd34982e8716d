#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, BRISQUEL_JOBS suites
# at a time (GUI suites each on an Xvfb display of their own).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISQUEL_BUILD_DIR:-$here/build}"
start=$(date +%s)
bash "$here/scripts/build.sh"
jobs="${BRISQUEL_JOBS:-$(nproc)}"
# The isolation tests read their output back with a real Compose.
if compose="$(bash "$here/scripts/fetch-compose.sh" "$build/tools")"; then
  echo "Compose for the isolation tests: $("$compose" version --short)"
else
  echo "The real-Compose check will be skipped: no Compose v2 could be fetched." >&2
fi
cd "$build"
# Each suite has a time limit of its own; past BRISQUEL_TEST_DEADLINE minutes
# from the start (80 by default, inside CI's 90) the running ones are stopped
# and the rest not started, so a run always ends with its results.
now=$(date +%s)
deadline=$((start + ${BRISQUEL_TEST_DEADLINE:-80} * 60))
# A time of day already past would mean tomorrow to ctest.
[ "$deadline" -gt $((now + 60)) ] || deadline=$((now + 60))
ctest_cmd=(ctest --output-on-failure --timeout 900 -j "$jobs"
           --stop-time "$(date -d "@$deadline" +%H:%M:%S)" "$@")
# ctest ends with the tests' own time.
elapsed=$((now - start))
echo "Install and build took $((elapsed / 60))m$((elapsed % 60))s on $(nproc) cores (jobs $jobs)."
# Everything the run makes goes in one private folder: every test process
# gets it as TMPDIR (homes, session buses, sockets, temporary files), and it
# goes when the run ends, however it ends, together with what the run
# started that still runs (scripts/end-test-run.sh). Shared folders the run
# creates are noted there and removed when empty.
# Its name is short: a session socket in a home made inside it must still fit
# a socket address (about 100 bytes in all).
run_dir="$(mktemp -d /tmp/bq-XXXXXX)"
# Others may pass through it but not list it: tests that run a program as
# another user (setpriv) open up their own folders inside.
chmod 0711 "$run_dir"
# The mark scripts/end-test-run.sh asks for before it ends or removes
# anything: this folder is a run's.
printf '%s' "$(cd "$run_dir" && pwd -P)" >"$run_dir/.brisquel-test-run"
# One that another run under way made (its run folder lists it) is noted
# too: of two runs side by side, the one that ends last removes it.
for shared in "/tmp/brisquel-sessions-$(id -u)" "/tmp/brisquel-test-ports-$(id -u)"; do
  if { [ ! -e "$shared" ] && [ ! -L "$shared" ]; } || grep -qsxF -- "$shared" /tmp/bq-*/made; then
    echo "$shared" >>"$run_dir/made"
  fi
done
ctest_pid=
end_run() {
  local status=$?
  set +e
  if [ -n "$ctest_pid" ]; then
    kill "$ctest_pid" 2>/dev/null
    wait "$ctest_pid" 2>/dev/null
  fi
  bash "$here/scripts/end-test-run.sh" "$run_dir"
  exit "$status"
}
trap end_run EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# A session daemon of the run may end on the way (a test kills it, or it
# crashes) and leave its socket behind where nothing marks it as the run's
# any more: its socket is noted while the daemon runs, and goes at the end.
bash "$here/scripts/end-test-run.sh" --watch "$run_dir" </dev/null &
export TMPDIR="$run_dir"
# ctest runs in the background so that a signal to this script ends the run
# at once (bash runs traps only between commands), with the interrupt and
# quit signals at their defaults as in the foreground.
run_ctest() {
  env --default-signal=INT,QUIT "${ctest_cmd[@]}" &
  ctest_pid=$!
  local status=0
  wait "$ctest_pid" || status=$?
  ctest_pid=
  return "$status"
}
# Each GUI suite runs on an X display of its own (scripts/with-test-display.sh)
# and every test process on a session bus of its own, whatever this machine
# has (a desktop, DISPLAY set, a notification daemon): a run never shows
# windows on your screen nor reaches your notifications or keyring.
# BRISQUEL_TEST_DESKTOP=1 runs them on your own display and session bus
# instead.
if [ "${BRISQUEL_TEST_DESKTOP:-}" != 1 ]; then
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
fi
run_ctest

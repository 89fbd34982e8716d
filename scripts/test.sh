#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. GUI tests run under
# one Xvfb display of their own, one at a time; the rest run in parallel.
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
# The GUI suites run on an X display of their own and every test process on a
# session bus of its own, whatever this machine has (a desktop, DISPLAY set,
# a notification daemon): a run never shows windows on your screen nor
# reaches your notifications or keyring. BRISQUEL_TEST_DESKTOP=1 runs them on
# your own display and session bus instead.
if [ "${BRISQUEL_TEST_DESKTOP:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec "${ctest_cmd[@]}"
fi
# Xvfb picks a free display number itself, so runs started side by side
# never meet on one.
screen_dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$screen_dir/number" >"$screen_dir/log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$screen_dir"' EXIT
for _ in $(seq 1 200); do
  grep -q . "$screen_dir/number" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q . "$screen_dir/number" 2>/dev/null; then
  echo "Xvfb did not start:" >&2
  cat "$screen_dir/log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$screen_dir/number")"
unset WAYLAND_DISPLAY XAUTHORITY
"${ctest_cmd[@]}"

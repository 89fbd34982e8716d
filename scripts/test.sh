#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. GUI tests run under
# one Xvfb display, one at a time; the rest run in parallel.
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
if [ -n "${DISPLAY:-}" ] && [ -z "${BRISQUEL_FORCE_XVFB:-}" ]; then
  exec "${ctest_cmd[@]}"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${ctest_cmd[@]}"

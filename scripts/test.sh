#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. GUI tests run under
# one Xvfb display, one at a time; the rest run in parallel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISQUEL_BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh"
jobs="${BRISQUEL_JOBS:-$(nproc)}"
# The isolation tests read their output back with a real Compose.
if compose="$(bash "$here/scripts/fetch-compose.sh" "$build/tools")"; then
  echo "Compose for the isolation tests: $("$compose" version --short)"
else
  echo "The real-Compose check will be skipped: no Compose v2 could be fetched." >&2
fi
cd "$build"
ctest_cmd=(ctest --output-on-failure --timeout 900 -j "$jobs" "$@")
if [ -n "${DISPLAY:-}" ] && [ -z "${BRISQUEL_FORCE_XVFB:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${ctest_cmd[@]}"
fi

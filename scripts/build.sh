#!/usr/bin/env bash
# Installs what is missing and builds everything into build/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRISQUEL_BUILD_DIR:-$here/build}"
bash "$here/scripts/install-deps.sh"
jobs="${BRISQUEL_JOBS:-$(nproc)}"
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BRISQUEL_BUILD_TYPE:-Release}" >/dev/null
cmake --build "$build" -j "$jobs"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts Brisquel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"
exec "${BRISQUEL_BUILD_DIR:-$here/build}/bin/Brisquel" "$@"

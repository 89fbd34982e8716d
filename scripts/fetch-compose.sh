#!/usr/bin/env bash
# Takes the Compose v2 program out of Debian's docker-compose package without
# installing it, keeps it in the folder given (default build/tools) for later
# runs, and prints its path. Exits non-zero, saying why, when the package
# cannot be fetched. apt checks the package against the signed archive.
# Usage: bash scripts/fetch-compose.sh [folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-${BRISQUEL_BUILD_DIR:-$here/build}/tools}"
compose="$dir/docker-compose"
if [ -x "$compose" ] && "$compose" version --short >/dev/null 2>&1; then
  echo "$compose"
  exit 0
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
download() { (cd "$scratch" && apt-get download docker-compose/trixie >"$scratch/apt.log" 2>&1); }
if ! download; then
  # The package lists may be missing or old: read them once more.
  if [ "$(id -u)" = 0 ]; then apt-get update -qq >/dev/null 2>&1 || true; fi
  if ! download; then
    echo "cannot fetch Debian's docker-compose package: $(tail -n 1 "$scratch/apt.log")" >&2
    exit 1
  fi
fi
dpkg-deb -x "$scratch"/docker-compose_*.deb "$scratch/pkg"
mkdir -p "$dir"
install -m 0755 "$scratch/pkg/usr/libexec/docker/cli-plugins/docker-compose" "$compose"
echo "$compose"

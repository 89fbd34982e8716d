#!/usr/bin/env bash
# Captures what Compose v2 prints for the compose.yaml fixtures of the isolation
# tests ("config --format json" needs no engine). The Compose plugin is taken
# from Debian's package without installing it, and runs with no network.
# The checkout folder is written as @CHECKOUT@ so tests can put it anywhere.
# Usage: bash scripts/capture-compose-fixtures.sh   (as root)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fixtures="$here/tests/projects/application/compose_environment/fixtures"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

compose="$(bash "$here/scripts/fetch-compose.sh" "$scratch/tools")"
version="$("$compose" version --short)"

for dir in "$fixtures"/*/; do
  name="$(basename "$dir")"
  checkout="$scratch/checkout/$name"
  mkdir -p "$checkout"
  cp -a "$dir". "$checkout/"
  rm -f "$checkout/config.json"
  (cd "$checkout" && unshare --net "$compose" config --format json) |
    sed "s#$checkout#@CHECKOUT@#g" >"$dir/config.json"
  echo "captured $name with Compose $version"
done

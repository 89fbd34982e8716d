#!/bin/sh
# Starts OpenCode for an agent: the first argument is the tool ("opencode"),
# the rest are its arguments, passed on unchanged.
if [ "$#" -eq 0 ]; then
  echo "Brisquel: opencode-launch needs the tool to start" >&2
  exit 2
fi
exec "$@"

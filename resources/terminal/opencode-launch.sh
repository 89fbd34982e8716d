#!/bin/sh
# Starts OpenCode for an agent: the first argument is the tool ("opencode"),
# the rest are its arguments, passed on unchanged.
if [ "$#" -eq 0 ]; then
  echo "Brisquel: opencode-launch needs the tool to start" >&2
  exit 2
fi
if ! command -v "$1" >/dev/null 2>&1; then
  printf "Brisquel: command not found: %s. Agent tools are found on your login shell's PATH: add the folder that holds %s to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.\r\n" "$1" "$1" >&2
  exit 127
fi
exec "$@"

#!/usr/bin/env bash
# Ends a test run started by scripts/test.sh: whatever it started that still
# runs, the files it left in the shared folders, and its private folder.
#
#   bash scripts/end-test-run.sh <run folder>
#
# It acts only on a folder scripts/test.sh made and marked for a run.
#
# Every process of the run has the run folder as TMPDIR (it is made fresh
# for each run), so what still carries it was started by this run: a
# suite stopped at its time limit leaves the session daemons it started
# running, re-parented away from it. They are ended by their process ids.
# The run records in <run folder>/made the shared folders it created
# (the session sockets' folder, the port locks' folder); those are removed
# when nothing of anyone else is left in them.
set -uo pipefail
# Nothing this script runs may look like a process of the run.
if [ -n "${TMPDIR+set}" ]; then
  exec env -u TMPDIR bash "$0" "$@"
fi
run_dir="${1:?usage: end-test-run.sh <run folder>}"
run_dir="$(cd "$run_dir" 2>/dev/null && pwd -P)" || exit 0
# Only a folder scripts/test.sh made for a run: ours, holding the mark it
# wrote there (a file of ours naming that very folder). Anything else, a home
# or /tmp given by mistake, is left alone with everything that runs in it.
marker="$run_dir/.brisquel-test-run"
if [ "$run_dir" = / ] || [ ! -O "$run_dir" ] || [ -L "$marker" ] || [ ! -f "$marker" ] || [ ! -O "$marker" ] ||
  [ "$(cat -- "$marker" 2>/dev/null)" != "$run_dir" ]; then
  echo "end-test-run.sh: $1 is not a run folder of scripts/test.sh; nothing was ended or removed." >&2
  exit 2
fi

# The processes of the run.
run_processes() {
  local file pid
  grep -lzxF "TMPDIR=$run_dir" /proc/[0-9]*/environ 2>/dev/null | while IFS= read -r file; do
    pid="${file#/proc/}"
    echo "${pid%/environ}"
  done
}

# The socket of a session daemon (a session host forked for "start"), from
# its command line: the program, the verb, then the socket.
session_socket() {
  local -a words
  mapfile -d '' -t words 2>/dev/null <"/proc/$1/cmdline" || return 0
  [ "${#words[@]}" -ge 3 ] || return 0
  case "${words[0]##*/}:${words[1]}" in
    brisquel_session_host:start | brisquel_session_host:start-recorded) echo "${words[2]}" ;;
  esac
}

sockets=()
for _ in $(seq 1 50); do
  mapfile -t pids < <(run_processes)
  [ "${#pids[@]}" -gt 0 ] || break
  for pid in "${pids[@]}"; do
    socket="$(session_socket "$pid")"
    [ -n "$socket" ] && sockets+=("$socket")
    kill -KILL "$pid" 2>/dev/null
  done
  sleep 0.1
done
# A killed daemon leaves its socket and the subagent files named after it.
for socket in "${sockets[@]}"; do
  [ -S "$socket" ] && [ -O "$socket" ] || continue
  rm -f -- "$socket"
  for file in "$socket".*; do
    [ -O "$file" ] && [ ! -L "$file" ] && rm -rf -- "$file"
  done
done

# A port lock is removed only while held here, so no test of another run
# loses it; a stopped suite's locks are no longer held.
made=()
[ -f "$run_dir/made" ] && mapfile -t made <"$run_dir/made"
for folder in "/tmp/brisquel-test-ports-$(id -u)" "${made[@]}"; do
  case "$folder" in */brisquel-test-ports-*) ;; *) continue ;; esac
  [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] || continue
  for lock in "$folder"/*; do
    [ -f "$lock" ] && [ ! -L "$lock" ] && flock -n -x "$lock" rm -f -- "$lock"
  done
done
# Shared folders the run created go when they are empty.
for folder in "${made[@]}"; do
  [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] && rmdir -- "$folder" 2>/dev/null
done
# Folders a test made read-only must not stop the removal.
chmod -R u+rwx -- "$run_dir" 2>/dev/null
rm -rf -- "$run_dir"
exit 0

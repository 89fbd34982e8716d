#!/usr/bin/env bash
# Ends a test run started by scripts/test.sh: whatever it started that still
# runs, the files it left in the shared folders, and its private folder.
#
#   bash scripts/end-test-run.sh <run folder>
#   bash scripts/end-test-run.sh --watch <run folder>
#
# It acts only on a folder scripts/test.sh made and marked for a run.
#
# Every process of the run has the run folder as TMPDIR (it is made fresh
# for each run), so what still carries it was started by this run: a
# suite stopped at its time limit leaves the session daemons it started
# running, re-parented away from it. They are ended by their process ids.
# A daemon of the run that ended while the run went on (killed, or it
# crashed) leaves its socket and its agent's files behind with nothing left
# that carries the run's TMPDIR: with --watch, for as long as the test
# command that started it runs, the script notes in the run folder the
# socket of every session daemon of the run it sees, and the end removes
# those sockets too once nothing listens on them.
# The run records in <run folder>/made the shared folders it created
# (the session sockets' folder, the port locks' folder); those are removed
# when nothing of anyone else is left in them.
set -uo pipefail
# Nothing this script runs may look like a process of the run.
if [ -n "${TMPDIR+set}" ]; then
  exec env -u TMPDIR bash "$0" "$@"
fi
watch=
if [ "${1-}" = --watch ]; then
  watch=1
  shift
fi
run_dir="${1:?usage: end-test-run.sh [--watch] <run folder>}"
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

# The session daemons of the run, by process id: only they are looked at
# closely (their command name, at most 15 characters, comes first).
run_session_daemons() {
  local file pid
  grep -lxF brisquel_sessio /proc/[0-9]*/comm 2>/dev/null | while IFS= read -r file; do
    pid="${file#/proc/}"
    pid="${pid%/comm}"
    grep -qzxF "TMPDIR=$run_dir" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}

# The sockets of the run's daemons seen so far, one a line.
noted="$run_dir/session-sockets"
# The watcher's process id and start time (so that no other process that
# got its id later is taken for it).
watcher="$run_dir/session-watcher"
# The start time of a process that has not ended (a zombie has).
start_time() {
  local -a fields
  read -r -a fields 2>/dev/null <"/proc/$1/stat" || return 1
  [ "${fields[2]}" != Z ] || return 1
  echo "${fields[21]}"
}

if [ -n "$watch" ]; then
  # The test command that started this is its parent: once that is gone
  # (this is re-parented), so is the run, and the watch ends.
  parent=$PPID
  echo "$$ $(start_time $$)" >"$watcher"
  declare -A seen=()
  while [ -f "$marker" ]; do
    read -r _ _ _ now _ <"/proc/$$/stat"
    [ "$now" = "$parent" ] || exit 0
    for pid in $(run_session_daemons); do
      socket="$(session_socket "$pid")"
      # A path with a line break in it could not be read back as one.
      [ -n "$socket" ] && [ -z "${seen[$socket]+x}" ] && [[ "$socket" != *$'\n'* ]] || continue
      seen[$socket]=1
      printf '%s\n' "$socket" >>"$noted"
    done
    sleep 0.1
  done
  exit 0
fi

# The watch ends first: nothing notes or writes in the run folder from here on.
if [ -f "$watcher" ] && read -r pid started <"$watcher" && [[ "$pid" =~ ^[0-9]+$ ]] &&
  [ "$(start_time "$pid")" = "$started" ]; then
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    [ "$(start_time "$pid")" = "$started" ] || break
    sleep 0.1
  done
fi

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
# A killed daemon leaves its socket and the subagent files named after it,
# as does a daemon of the run that ended before: the noted ones. A socket is
# removed only when nothing listens on it any more (a process killed above
# may take a moment to let go of it).
[ -f "$noted" ] && mapfile -t -O "${#sockets[@]}" sockets <"$noted"
listened_on() {
  SOCKET="$1" awk 'BEGIN { path = " " ENVIRON["SOCKET"] }
    NR > 1 && length($0) > length(path) && substr($0, length($0) - length(path) + 1) == path { found = 1 }
    END { exit !found }' /proc/net/unix
}
for socket in "${sockets[@]}"; do
  [ -S "$socket" ] && [ ! -L "$socket" ] && [ -O "$socket" ] || continue
  for _ in $(seq 1 20); do
    listened_on "$socket" || break
    sleep 0.1
  done
  listened_on "$socket" && continue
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

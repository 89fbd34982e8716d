#!/usr/bin/env bash
# Runs a GUI test suite on an X display of its own:
#
#   bash scripts/with-test-display.sh <suite> [arguments...]
#
# Each suite gets its own Xvfb, so suites can run side by side without
# sharing a pointer, a keyboard focus or windows, and never draw on your
# screen. Only clients holding the display's cookie may connect: the test
# windows run real shells. BRISQUEL_TEST_DESKTOP=1 runs the suite on your
# own display (DISPLAY) instead.
set -uo pipefail
if [ "${BRISQUEL_TEST_DESKTOP:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
dir="$(mktemp -d "${TMPDIR:-/tmp}/brisquel-display-XXXXXX")" || exit 1
xvfb=
suite=
end() {
  for pid in $suite $xvfb; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf -- "$dir"
}
trap end EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# Xvfb picks a free display number itself, so the cookie is written for any
# number (family "wild").
export XAUTHORITY="$dir/xauthority"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
protocol="$(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n')"
echo "ffff 0000 0000 0012 $protocol 0010 $cookie" | xauth -q -f "$XAUTHORITY" nmerge - || exit 1
# No auto-repeat (-r): a key the typing tool pressed counts once, however
# late a busy machine lets it send the release. The server repeats a key
# held for 0.66 s, and a person's held key is not what these tests type.
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1920x1080x24 -nolisten tcp -r 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb=$!
# Until Xvfb names its display or ends.
while ! grep -q . "$dir/display" 2>/dev/null && kill -0 "$xvfb" 2>/dev/null; do
  sleep 0.05
done
if ! grep -q . "$dir/display" 2>/dev/null; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
unset WAYLAND_DISPLAY
# In the background so that a signal ends the suite at once (bash runs
# traps only between commands), with the interrupt and quit signals at
# their defaults as in the foreground.
env --default-signal=INT,QUIT "$@" &
suite=$!
wait "$suite"
status=$?
suite=
exit "$status"

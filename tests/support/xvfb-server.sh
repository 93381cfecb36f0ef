#!/bin/sh
# xvfb-server.sh start|stop STATE_DIR: the CTest fixture "xvfb", a virtual X display for the
# tests that look for windows. start picks a free display number, starts Xvfb listening on
# its local socket only and writes ":N" to STATE_DIR/display; stop ends it.
set -eu
action=${1:?usage: xvfb-server.sh start|stop STATE_DIR}
state=${2:?state folder}

# Waits for the server to be gone: a dying Xvfb removes its socket's path on the way out, which
# would take the socket of a new server that has just picked the same display number.
stop_server() {
  if [ -f "$state/pid" ]; then
    pid=$(cat "$state/pid")
    kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
      sleep 0.05
      tries=$((tries + 1))
    done
    rm -f "$state/pid"
  fi
  rm -f "$state/display"
}

case $action in
  start)
    stop_server
    mkdir -p "$state"
    command -v Xvfb >/dev/null || { echo "xvfb-server: Xvfb is not installed" >&2; exit 1; }
    # Xvfb writes the display number it chose to descriptor 3 once it accepts connections.
    # Another Xvfb starting at the same moment may win that number; the loser ends, and is
    # started again.
    for attempt in 1 2 3; do
      rm -f "$state/display.tmp"
      Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$state/display.tmp" \
        </dev/null >"$state/xvfb.log" 2>&1 &
      echo $! >"$state/pid"
      tries=0
      while [ ! -s "$state/display.tmp" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null &&
        [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
      done
      sleep 0.3
      kill -0 "$(cat "$state/pid")" 2>/dev/null && [ -s "$state/display.tmp" ] && break
      echo "xvfb-server: attempt $attempt failed" >&2
      kill "$(cat "$state/pid")" 2>/dev/null || true
      rm -f "$state/pid"
    done
    [ -f "$state/pid" ] || { cat "$state/xvfb.log" >&2; exit 1; }
    echo ":$(tr -d '\n' <"$state/display.tmp")" >"$state/display"
    rm -f "$state/display.tmp"
    echo "Xvfb on display $(cat "$state/display")"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: xvfb-server.sh start|stop STATE_DIR" >&2
    exit 64
    ;;
esac

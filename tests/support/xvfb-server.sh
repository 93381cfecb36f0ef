#!/bin/sh
# xvfb-server.sh start|stop STATE_DIR [WIDTHxHEIGHT]: the CTest fixture "xvfb", a virtual X
# display for the tests that look for windows. start picks a free display number, starts Xvfb
# listening on its local socket only, with a screen of 1280x800 unless another size is given,
# and writes ":N" to STATE_DIR/display; stop ends it.
set -eu
action=${1:?usage: xvfb-server.sh start|stop STATE_DIR}
state=${2:?state folder}
size=${3:-1280x800}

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
    # -noreset: by default the server resets when its last client leaves, and refuses the
    # clients that come meanwhile, as one test's after another's.
    # A display number of its own, picked at random far from the usual ones: a server that is
    # ending unlinks its socket's path on the way out, which takes the socket of a new server
    # that has just picked the same number (as the lowest free one would be).
    for attempt in 1 2 3 4 5; do
      number=$(( $(od -An -N2 -tu2 /dev/urandom) % 900 + 100 ))
      [ -e "/tmp/.X$number-lock" ] && continue
      Xvfb ":$number" -nolisten tcp -noreset -screen 0 "${size}x24" </dev/null >"$state/xvfb.log" 2>&1 &
      echo $! >"$state/pid"
      tries=0
      while [ ! -S "/tmp/.X11-unix/X$number" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null &&
        [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
      done
      sleep 0.2
      if kill -0 "$(cat "$state/pid")" 2>/dev/null && [ -S "/tmp/.X11-unix/X$number" ]; then
        echo ":$number" >"$state/display"
        break
      fi
      echo "xvfb-server: display :$number did not start" >&2
      kill "$(cat "$state/pid")" 2>/dev/null || true
      rm -f "$state/pid"
    done
    [ -f "$state/display" ] || { cat "$state/xvfb.log" >&2; exit 1; }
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

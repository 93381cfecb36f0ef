#!/bin/sh
# update_server_fixture.sh start|stop BUILD_DIR SOURCE_DIR: the CTest fixture "update_server".
#   start: makes a fresh throwaway CA, starts the stand-in update server on a free loopback
#          port serving BUILD_DIR/sample-publication, and writes BUILD_DIR/update-server/
#          server.env ("origin=https://127.0.0.1:PORT", "ca=FILE", "publication=FOLDER"),
#          which tests/support/update_server.h reads. Request lines go to requests.log there.
#   stop:  ends the server started by start.
set -eu
action=${1:?usage: update_server_fixture.sh start|stop BUILD_DIR SOURCE_DIR}
build=$(cd "${2:?build folder}" && pwd)
source=$(cd "${3:?source folder}" && pwd)
state="$build/update-server"

stop_server() {
  if [ -f "$state/pid" ]; then
    pid=$(cat "$state/pid")
    kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    rm -f "$state/pid"
  fi
  rm -f "$state/server.env" "$state/port"
}

fail() {
  echo "update_server_fixture: $1" >&2
  [ -f "$state/requests.log" ] && cat "$state/requests.log" >&2
  stop_server
  exit 1
}

case $action in
  start)
    stop_server
    mkdir -p "$state"
    rm -rf "$state/tls"
    sh "$source/scripts/make-test-ca.sh" "$state/tls"
    # Its own output and no terminal: CTest waits for the fixture's output to close.
    "$build/update-server-standin" --root "$build/sample-publication" \
      --cert "$state/tls/server.pem" --key "$state/tls/server.key" --port 0 \
      --port-file "$state/port" --canned "$source/tests/updateserver/replies" \
      </dev/null >"$state/requests.log" 2>&1 &
    echo $! >"$state/pid"
    tries=0
    while [ ! -f "$state/port" ]; do
      kill -0 "$(cat "$state/pid")" 2>/dev/null || fail "the stand-in did not start"
      [ "$tries" -lt 100 ] || fail "the stand-in did not listen within 10 s"
      sleep 0.1
      tries=$((tries + 1))
    done
    origin="https://127.0.0.1:$(cat "$state/port")"
    curl -sSf --cacert "$state/tls/ca.pem" -o /dev/null "$origin/api/V1/update/ativo" ||
      fail "the stand-in does not answer at $origin"
    printf 'origin=%s\nca=%s\npublication=%s\n' "$origin" "$state/tls/ca.pem" \
      "$build/sample-publication" >"$state/server.env"
    echo "stand-in update server at $origin"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: update_server_fixture.sh start|stop BUILD_DIR SOURCE_DIR" >&2
    exit 64
    ;;
esac

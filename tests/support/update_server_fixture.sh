#!/bin/sh
# update_server_fixture.sh start|stop BUILD_DIR SOURCE_DIR: the CTest fixture "update_server".
#   start: makes a fresh throwaway CA, starts the stand-in update server on a free loopback
#          port serving BUILD_DIR/sample-publication, and a second one over plain HTTP (for
#          redirects that leave TLS), and writes BUILD_DIR/update-server/server.env
#          ("origin=https://127.0.0.1:PORT", "http_origin=http://127.0.0.1:PORT", "ca=FILE",
#          "publication=FOLDER"), which tests/support/update_server.h reads. Request lines go
#          to requests.log and http-requests.log there.
#   stop:  ends the servers started by start.
set -eu
action=${1:?usage: update_server_fixture.sh start|stop BUILD_DIR SOURCE_DIR}
build=$(cd "${2:?build folder}" && pwd)
source=$(cd "${3:?source folder}" && pwd)
state="$build/update-server"

stop_server() {
  for pid_file in "$state/pid" "$state/http-pid"; do
    [ -f "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    rm -f "$pid_file"
  done
  rm -f "$state/server.env" "$state/port" "$state/http-port"
}

# wait_for_port PID_FILE PORT_FILE: until the server has written its port, or fails.
wait_for_port() {
  tries=0
  while [ ! -f "$2" ]; do
    kill -0 "$(cat "$1")" 2>/dev/null || fail "the stand-in did not start"
    [ "$tries" -lt 100 ] || fail "the stand-in did not listen within 10 s"
    sleep 0.1
    tries=$((tries + 1))
  done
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
    "$build/update-server-standin" --root "$build/sample-publication" --http --port 0 \
      --port-file "$state/http-port" </dev/null >"$state/http-requests.log" 2>&1 &
    echo $! >"$state/http-pid"
    wait_for_port "$state/pid" "$state/port"
    wait_for_port "$state/http-pid" "$state/http-port"
    origin="https://127.0.0.1:$(cat "$state/port")"
    http_origin="http://127.0.0.1:$(cat "$state/http-port")"
    curl -sSf --cacert "$state/tls/ca.pem" -o /dev/null "$origin/api/V1/update/ativo" ||
      fail "the stand-in does not answer at $origin"
    curl -sSf -o /dev/null "$http_origin/api/V1/update/ativo" ||
      fail "the stand-in does not answer at $http_origin"
    printf 'origin=%s\nhttp_origin=%s\nca=%s\npublication=%s\n' "$origin" "$http_origin" \
      "$state/tls/ca.pem" "$build/sample-publication" >"$state/server.env"
    echo "stand-in update server at $origin, over plain HTTP at $http_origin"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: update_server_fixture.sh start|stop BUILD_DIR SOURCE_DIR" >&2
    exit 64
    ;;
esac

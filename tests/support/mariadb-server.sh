#!/bin/sh
# mariadb-server.sh: a private MariaDB server for the tests and benchmarks, in a temporary data
# folder, listening on a free loopback port, root's password being the fixed database password.
#   mariadb-server.sh start STATE_DIR   installs the server when missing, starts it and writes
#                                       STATE_DIR/port (and the folders it needs to stop it)
#   mariadb-server.sh stop STATE_DIR    stops it and removes its data folder
set -eu

command="${1:?usage: mariadb-server.sh start|stop STATE_DIR}"
state="${2:?usage: mariadb-server.sh start|stop STATE_DIR}"
password='Qm!7rT2#vX9pL4'

stop_server() {
  [ -f "$state/datadir" ] || return 0
  data="$(cat "$state/datadir")"
  if [ -f "$data/mariadbd.pid" ]; then
    pid="$(cat "$data/mariadbd.pid")"
    kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 300 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$data"
  rm -f "$state/datadir" "$state/port"
}

install_server() {
  command -v mariadbd >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
  command -v mariadbd >/dev/null 2>&1 && command -v mariadb-install-db >/dev/null 2>&1 &&
    command -v mysqldump >/dev/null 2>&1 && return 0
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; else sudo=""; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends mariadb-server mariadb-client
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_server() {
  install_server
  PATH="$PATH:/usr/sbin"
  mkdir -p "$state"
  stop_server
  data="$(mktemp -d "${TMPDIR:-/tmp}/lumetra-mariadb-XXXXXX")"
  echo "$data" >"$state/datadir"
  # mariadbd refuses to run as root unless told so explicitly.
  user="$(id -un)"
  mariadb-install-db --no-defaults --user="$user" --datadir="$data/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$data/install.log" 2>&1 || {
    cat "$data/install.log" >&2
    exit 1
  }
  for attempt in 1 2 3; do
    port="$(free_port)"
    mariadbd --no-defaults --user="$user" --datadir="$data/data" --socket="$data/mariadbd.sock" \
      --pid-file="$data/mariadbd.pid" --port="$port" --bind-address=127.0.0.1 \
      --log-error="$data/error.log" --innodb-buffer-pool-size=64M \
      --innodb-flush-log-at-trx-commit=2 --max-connections=200 </dev/null >/dev/null 2>&1 &
    tries=0
    while [ "$tries" -lt 600 ]; do
      if mariadb-admin --no-defaults --socket="$data/mariadbd.sock" -uroot ping >/dev/null 2>&1; then
        mariadb --no-defaults --socket="$data/mariadbd.sock" -uroot <<EOF
ALTER USER 'root'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'root'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'%' WITH GRANT OPTION;
EOF
        echo "$port" >"$state/port"
        echo "MariaDB listening on 127.0.0.1:$port (data in $data)"
        return 0
      fi
      kill -0 "$!" 2>/dev/null || break
      sleep 0.1
      tries=$((tries + 1))
    done
    kill "$!" 2>/dev/null || true
    echo "attempt $attempt: the server did not start" >&2
  done
  cat "$data/error.log" >&2
  exit 1
}

case "$command" in
  start) start_server ;;
  stop) stop_server ;;
  *) echo "usage: mariadb-server.sh start|stop STATE_DIR" >&2; exit 64 ;;
esac

#!/bin/sh
# mariadb-server.sh: a private MariaDB server for the tests and benchmarks, in a temporary data
# folder, listening on a free loopback port, root's password being the fixed database password.
#   mariadb-server.sh start STATE_DIR   installs the server when missing, starts it and writes
#                                       STATE_DIR/port (and the folders it needs to stop it)
#   mariadb-server.sh stop STATE_DIR    stops it and removes its data folder
#   mariadb-server.sh crash STATE_DIR   kills it with SIGKILL, as a power cut would, and starts
#                                       it again on the same data folder and port
set -eu

command="${1:?usage: mariadb-server.sh start|stop|crash STATE_DIR}"
state="${2:?usage: mariadb-server.sh start|stop|crash STATE_DIR}"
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
    if launch "$port"; then
      mariadb --no-defaults --socket="$data/mariadbd.sock" -uroot <<EOF
ALTER USER 'root'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'root'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'%' WITH GRANT OPTION;
EOF
      echo "$port" >"$state/port"
      echo "MariaDB listening on 127.0.0.1:$port (data in $data)"
      return 0
    fi
    echo "attempt $attempt: the server did not start" >&2
  done
  cat "$data/error.log" >&2
  exit 1
}

# Starts the server on the data folder $data and port $1 and waits until it answers; false, with
# the server stopped, when it does not within a minute.
launch() {
  # Its temporary files stay in its own folder, out of reach of whoever cleans /tmp.
  mariadbd --no-defaults --user="$user" --datadir="$data/data" --socket="$data/mariadbd.sock" \
    --pid-file="$data/mariadbd.pid" --tmpdir="$data" --port="$1" --bind-address=127.0.0.1 \
    --log-error="$data/error.log" --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=2 --max-connections=200 </dev/null >/dev/null 2>&1 &
  tries=0
  while [ "$tries" -lt 600 ]; do
    # Alive is enough: ping succeeds also when the server refuses the login.
    if mariadb-admin --no-defaults --socket="$data/mariadbd.sock" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$!" 2>/dev/null || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
  kill "$!" 2>/dev/null || true
  return 1
}

crash_server() {
  PATH="$PATH:/usr/sbin"
  data="$(cat "$state/datadir")"
  user="$(id -un)"
  pid="$(cat "$data/mariadbd.pid")"
  kill -9 "$pid"
  # Gone, or a zombie that nobody has reaped yet: either way its port and files are free.
  while kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
    sleep 0.05
  done
  # On the same port: clients that lost their connection find the server where it was.
  launch "$(cat "$state/port")" || {
    cat "$data/error.log" >&2
    exit 1
  }
}

case "$command" in
  start) start_server ;;
  stop) stop_server ;;
  crash) crash_server ;;
  *) echo "usage: mariadb-server.sh start|stop|crash STATE_DIR" >&2; exit 64 ;;
esac

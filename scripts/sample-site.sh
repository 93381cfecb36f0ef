# sample-site.sh: sourced by the demo, the crash test and the benchmarks. A sample installation
# in a state folder: a private MariaDB server, the stand-in update server with the sample
# publication of a build folder, and a program folder whose Quelmar.ini points at both.
#   site_start STATE BUILD [PUB]       starts both servers (their files below STATE), the
#                                      stand-in serving PUB (the build's sample publication)
#   site_standin STATE PROGRAM ROOT    starts only the stand-in PROGRAM serving ROOT, with a
#                                      fresh CA in STATE/tls; its address in STATE/origin
#   site_program_folder STATE BUILD F  lays out program folder F with profile "Demo" and fresh
#                                      databases quelmar_demo(_controle) at the first version
#   site_mysql STATE [ARGS]            the mysql client on the site's server
#   site_stop STATE                    stops what site_start started
# The caller's working folder is the source tree.

site_password='Qm!7rT2#vX9pL4'

site_start() {
  _state=$1
  _build=$2
  _publication=${3:-$_build/sample-publication}
  mkdir -p "$_state"
  tests/support/mariadb-server.sh start "$_state/mariadb" >/dev/null
  cat >"$_state/client.cnf" <<CNF
[client]
host=127.0.0.1
port=$(cat "$_state/mariadb/port")
user=root
password="$site_password"
protocol=TCP
CNF
  chmod 600 "$_state/client.cnf"

  site_standin "$_state" "$_build/update-server-standin" "$_publication"
}

site_standin() {
  _state=$1
  mkdir -p "$_state"
  sh scripts/make-test-ca.sh "$_state/tls"
  rm -f "$_state/standin.port"
  # The faults file plans wrong answers for the fault test; without it every request is served.
  "$2" --root "$3" --cert "$_state/tls/server.pem" --key "$_state/tls/server.key" --port 0 \
    --port-file "$_state/standin.port" --faults "$_state/faults" \
    </dev/null >"$_state/standin.log" 2>&1 &
  echo $! >"$_state/standin.pid"
  _tries=0
  while [ ! -s "$_state/standin.port" ]; do
    if ! kill -0 "$(cat "$_state/standin.pid")" 2>/dev/null || [ "$_tries" -ge 100 ]; then
      echo "sample-site: the stand-in update server did not start" >&2
      cat "$_state/standin.log" >&2
      return 1
    fi
    sleep 0.1
    _tries=$((_tries + 1))
  done
  echo "https://127.0.0.1:$(cat "$_state/standin.port")" >"$_state/origin"
}

site_mysql() {
  _state=$1
  shift
  mysql --defaults-file="$_state/client.cnf" "$@"
}

site_program_folder() {
  _state=$1
  _build=$2
  _folder=$3
  rm -rf "$_folder"
  mkdir -p "$_folder"
  cp "$_build/lumetra" "$_folder/lumetra"
  # Start-up fetches these when missing; an installation has them.
  cp sample/publication/desktop/libeay32.dll sample/publication/desktop/ssleay32.dll "$_folder/"
  # The boxes of the point-of-sale program and both schema kinds start ticked.
  printf 'placeholder\n' >"$_folder/Vendrix.exe"
  mkdir -p "$_folder/nfe" "$_folder/nfse"
  cat >"$_folder/Quelmar.ini" <<INI
[Sistema]
Server=$(cat "$_state/origin")/api/V1/
CABundle=$_state/tls/ca.pem
PathBackup=$_folder/backup/
[Demo]
Servidor=127.0.0.1
Porta=$(cat "$_state/mariadb/port")
Alias=quelmar_demo
ControleServidor=127.0.0.1
ControlePorta=$(cat "$_state/mariadb/port")
ControleAlias=quelmar_demo_controle
INI
  site_mysql "$_state" -e "DROP DATABASE IF EXISTS quelmar_demo;
    DROP DATABASE IF EXISTS quelmar_demo_controle;
    CREATE DATABASE quelmar_demo; CREATE DATABASE quelmar_demo_controle;"
  site_mysql "$_state" quelmar_demo <sample/first-version.sql
}

site_stop() {
  _state=$1
  if [ -f "$_state/standin.pid" ]; then
    kill "$(cat "$_state/standin.pid")" 2>/dev/null || true
    rm -f "$_state/standin.pid"
  fi
  tests/support/mariadb-server.sh stop "$_state/mariadb" >/dev/null 2>&1 || true
}

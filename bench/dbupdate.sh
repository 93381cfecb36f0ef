#!/bin/sh
# dbupdate.sh: the database stage of an update (no backup, no pause between personalization
# pages) taking a database pair from the sample publication's first version to its newest,
# against the mysql command running the same SQL files and command lists in one session, over
# the same loopback port of a private MariaDB server. Lumetra fetches its SQL from the stand-in
# update server over TLS as the program does; mysql reads it from files prepared beforehand.
# Both end in the same databases (checked). Prints hyperfine's tables, then
# "ratio dbupdate <Lumetra / mysql>" of the median times.
# Then the same for a publication of one version with about 5,000 statements of mixed kinds
# (bench/dbupdate/statements_publication.py), where the cost of each statement outweighs the
# fixed costs of a run, against mysql running the same statements with autocommit:
# "ratio dbupdate-statements <Lumetra / mysql>".
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
work="$root/build-bench/dbupdate"  # its own CMake tree beside the other benchmarks' build
data=bench_dados
control=bench_controle
first=1.2.5.0

scripts/install-deps.sh
mkdir -p "$work"
cmake -S bench/dbupdate -B "$work" -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
  cmake --build "$work" --target dbupdate_bench update-server-standin sample_publication -j 2 \
    >>"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
publication="$work/sample-publication"
newest="$(ls "$publication/banco" | sort -t. -k1,1n -k2,2n -k3,3n -k4,4n | tail -n 1)"

. scripts/sample-site.sh
cleanup() {
  site_stop "$work/statements"
  site_stop "$work"
}
trap cleanup EXIT INT TERM
tests/support/mariadb-server.sh start "$work/mariadb"
port="$(cat "$work/mariadb/port")"
password='Qm!7rT2#vX9pL4'

site_standin "$work" "$work/update-server-standin" "$publication"

# program_folder FOLDER ORIGIN CA: a program folder whose profile "Bench" reaches the private
# server and whose update server is at ORIGIN, trusted through the certificate CA.
program_folder() {
  mkdir -p "$1"
  cat >"$1/Quelmar.ini" <<INI
[Sistema]
Server=$2/api/V1/
CABundle=$3
[Bench]
Servidor=127.0.0.1
Porta=$port
Alias=$data
ControleAlias=$control
INI
}
program="$work/program"
program_folder "$program" "$(cat "$work/origin")" "$work/tls/ca.pem"
cat >"$work/client.cnf" <<CNF
[client]
host=127.0.0.1
port=$port
user=root
password="$password"
protocol=TCP
default-character-set=utf8mb4
CNF
chmod 600 "$work/client.cnf"
mysql="mysql --defaults-file=$work/client.cnf"

# Both databases as an installation at the first version has them.
cat >"$work/reset.sql" <<SQL
drop database if exists $data; drop database if exists $control;
create database $data character set latin1; create database $control character set latin1;
create table $data.tbl_versao (versao varchar(20) not null, atualizar int not null default 0);
insert into $data.tbl_versao values ('$first', 0);
create table $data.tbl_registro (codigo varchar(40) not null);
insert into $data.tbl_registro values ('REG-1');
SQL
export LUMETRA_PAGE_PAUSE_MS=0

# Both must leave the same databases, Lumetra's own journal of the versions aside.
state() {
  mysqldump --defaults-file="$work/client.cnf" --skip-dump-date --routines --skip-comments \
    --ignore-table="$data.lumetra_journal" --databases "$data" "$control" |
    sed 's/AUTO_INCREMENT=[0-9]* //'
}

# figure NAME PROGRAM PUBLICATION NEWEST: checks that Lumetra (on PROGRAM's profile, whose
# update server serves PUBLICATION) and mysql leave the same databases, then times both in
# rounds of one run of each, so that a burst of load on the machine hits both alike, and prints
# "ratio NAME" of the median times (15 runs of each).
figure() {
  python3 bench/dbupdate/mysql_script.py "$3" "$data" "$control" "$first" >"$work/$1.sql"
  lumetra="$work/dbupdate_bench $2 Bench $first $4"
  peer="$mysql < $work/$1.sql"
  $mysql <"$work/reset.sql" && $lumetra && state >"$work/lumetra.state"
  $mysql <"$work/reset.sql" && sh -c "$peer" && state >"$work/mysql.state"
  diff "$work/lumetra.state" "$work/mysql.state" >&2 ||
    { echo "$1: Lumetra and mysql left different databases" >&2; exit 1; }
  rounds=15
  round=1
  rm -f "$work/$1"-[0-9]*.json
  while [ "$round" -le "$rounds" ]; do
    warmup=0
    [ "$round" -eq 1 ] && warmup=1
    hyperfine --style none --warmup "$warmup" --runs 1 --export-json "$work/$1-$round.json" \
      --prepare "$mysql < $work/reset.sql" -n lumetra "$lumetra" -n mysql "$peer"
    round=$((round + 1))
  done
  python3 bench/hyperfine_ratio.py "$1" "$work/$1"-[0-9]*.json
}

figure dbupdate "$program" "$publication" "$newest"

statements="$work/statements"
statements_newest="$(python3 bench/dbupdate/statements_publication.py "$publication" \
  "$statements/publication" "$first")"
site_standin "$statements" "$work/update-server-standin" "$statements/publication"
program_folder "$statements/program" "$(cat "$statements/origin")" "$statements/tls/ca.pem"
figure dbupdate-statements "$statements/program" "$statements/publication" "$statements_newest"

#!/bin/sh
# dbupdate.sh: the database stage of an update (no backup, no pause between personalization
# pages) taking a database pair from the sample publication's first version to its newest,
# against the mysql command running the same SQL files and command lists in one session, over
# the same loopback port of a private MariaDB server. Lumetra fetches its SQL from the stand-in
# update server over TLS as the program does; mysql reads it from files prepared beforehand.
# Both end in the same databases (checked). Prints hyperfine's tables, then
# "ratio dbupdate <Lumetra / mysql>" of the median times.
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
  site_stop "$work"
}
trap cleanup EXIT INT TERM
tests/support/mariadb-server.sh start "$work/mariadb"
port="$(cat "$work/mariadb/port")"
password='Qm!7rT2#vX9pL4'

site_standin "$work" "$work/update-server-standin" "$publication"

# The profile and update server the stage reads, and the same database settings for mysql.
program="$work/program"
mkdir -p "$program"
cat >"$program/Quelmar.ini" <<INI
[Sistema]
Server=$(cat "$work/origin")/api/V1/
CABundle=$work/tls/ca.pem
[Bench]
Servidor=127.0.0.1
Porta=$port
Alias=$data
ControleAlias=$control
INI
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
python3 bench/dbupdate/mysql_script.py "$publication" "$data" "$control" "$first" >"$work/peer.sql"

export LUMETRA_PAGE_PAUSE_MS=0
lumetra="$work/dbupdate_bench $program Bench $first $newest"
peer="$mysql < $work/peer.sql"

# Both must leave the same databases, Lumetra's own journal of the versions aside.
state() {
  mysqldump --defaults-file="$work/client.cnf" --skip-dump-date --routines --skip-comments \
    --ignore-table="$data.lumetra_journal" --databases "$data" "$control" |
    sed 's/AUTO_INCREMENT=[0-9]* //'
}
$mysql <"$work/reset.sql" && $lumetra && state >"$work/lumetra.state"
$mysql <"$work/reset.sql" && sh -c "$peer" && state >"$work/mysql.state"
diff "$work/lumetra.state" "$work/mysql.state" >&2 ||
  { echo "Lumetra and mysql left different databases" >&2; exit 1; }

# Rounds of a few runs each, so that a burst of load on the machine hits both commands alike.
rounds=5
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --warmup 1 --runs 3 --export-json "$work/dbupdate-$round.json" \
    --prepare "$mysql < $work/reset.sql" -n lumetra "$lumetra" -n mysql "$peer"
  round=$((round + 1))
done

python3 bench/hyperfine_ratio.py dbupdate "$work"/dbupdate-*.json

#!/bin/sh
# script.sh: ExecuteScript against the mysql command line client on the same script of 20,000
# small statements, over the same loopback TCP port of a private MariaDB server.
# The table lives in memory, so that the time is the clients' and the round trips', not the
# disk's. Prints hyperfine's tables, then "ratio script <Lumetra / mysql>" of the median times.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
work="$root/build-bench/script"  # its own CMake tree beside the other benchmarks' build
statements=20000

scripts/install-deps.sh
mkdir -p "$work"
cmake -S bench/script -B "$work" -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
  cmake --build "$work" --target script_bench -j 2 >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }

tests/support/mariadb-server.sh start "$work/mariadb"
trap 'tests/support/mariadb-server.sh stop "$work/mariadb"' EXIT
port="$(cat "$work/mariadb/port")"
password='Qm!7rT2#vX9pL4'

# The profile that ExecuteScript reads, and the same settings for the mysql client.
program="$work/program"
mkdir -p "$program"
cat >"$program/Quelmar.ini" <<INI
[Bench]
Servidor=127.0.0.1
Porta=$port
Alias=bench
ControleAlias=bench
INI
cat >"$work/client.cnf" <<CNF
[client]
host=127.0.0.1
port=$port
user=root
password="$password"
protocol=TCP
CNF
chmod 600 "$work/client.cnf"
mysql --defaults-file="$work/client.cnf" -e "drop database if exists bench; create database bench;
  create table bench.t (id int primary key, nome varchar(40)) engine=memory"

python3 - "$work" "$statements" <<'PY'
import sys
work, count = sys.argv[1], int(sys.argv[2])
rows = [f"insert into t values ({i}, 'item {i}')" for i in range(count)]
open(f"{work}/script_caret.sql", "w").write("^\n".join(rows) + "^\n")
open(f"{work}/script_semicolon.sql", "w").write(";\n".join(rows) + ";\n")
PY

# Rounds of a few runs each, so that a burst of load on the machine hits both commands alike.
rounds=5
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --warmup 1 --runs 3 --export-json "$work/script-$round.json" \
    --prepare "mysql --defaults-file=$work/client.cnf -e 'truncate table bench.t'" \
    -n lumetra "$work/script_bench $program Bench $work/script_caret.sql" \
    -n mysql "mysql --defaults-file=$work/client.cnf bench < $work/script_semicolon.sql"
  round=$((round + 1))
done

rows="$(mysql --defaults-file="$work/client.cnf" -N -e 'select count(*) from bench.t')"
[ "$rows" = "$statements" ] || { echo "the last run left $rows rows, not $statements" >&2; exit 1; }

python3 bench/hyperfine_ratio.py script "$work"/script-*.json

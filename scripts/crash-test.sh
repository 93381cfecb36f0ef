#!/bin/sh
# crash-test.sh [RUNS] [SEED]: a fault test. It hits whole headless update runs with faults at
# random points and checks that no run reports success over a wrong database, and that the run
# after a fault ends exactly where an uninterrupted run ends.
#
# It sets up the main job's environment (scripts/sample-site.sh: a private MariaDB server, the
# stand-in update server with the sample publication, a program folder at the sample's first
# version), with the program reaching MariaDB through a TCP relay (scripts/fault-relay.py);
# every script and command of the publication's versions starts with a pause of 80 ms here, so
# that faults often land inside a version. Uninterrupted runs give the reference end states (two
# of them must end alike) and the time of a run: both databases (schema and every row) and the
# files of the program folder, of the per-user settings and of the desktop launchers, with
# contents and modes (update logs and backups aside). Then, RUNS times (10 by default), it
# restores the initial state, starts a run and, after a random delay within that time, brings
# one fault, the kinds taking turns in an order drawn from the seed:
#   kill      the run killed with SIGKILL
#   mariadb   the MariaDB server killed and started again
#   outage    the relay refuses new connections, or drops every open one too, for 0.2 to 5 s
#   station   a second station (another program folder) started on the same databases
#   lock      the session holding the update lock killed (KILL on the server) within the
#             database stage
#   restart   the run killed once its backup is made and started again at once, in the minute
#   myisam    the run killed, on a data database whose tables are MyISAM
#   http      one request of the run to the update server, drawn among as many as a run
#             makes, answered with 500 or 503, dropped before or within its body, or stalled
#             for 30 s and then dropped
#   restore   after a whole run, the restore of its backup (--restore latest) killed, or its
#             database link frozen for longer than a load may stall
#   archive   the program's archive cut at a random byte, while the server held another
#             release of the same size, then the published archive put back with the same
#             time: the same validators, so the kept bytes look like a part of it
#   ifrange   the same cut, then the published archive put back with a time of its own, and
#             the server answering ranges whatever If-Range says
# A restore that exits with 0 must leave the databases as an uninterrupted restore does; one
# that does not must leave them so that the next run either refuses, naming the restore to run
# again (which must then complete), or succeeds.
# A run that exits with 0 must leave both databases at the reference end state. Then it checks
# that every file of the program folder holds its old or its new content, runs once more
# without faults, which must exit with 0 (or, on MyISAM tables, may stop asking for a statement
# to be checked by hand), compares the end state with the reference and checks that the earliest
# backup with a data dump holds the database as it was before the update.
#
# The seed comes first in the output: the same RUNS and SEED replay the same faults at the same
# fractions of the run. One line per run, then "N passed, M failed" and how often each kind
# came; the exit status is 0 when every run passed. The files of failed runs stay in the state
# folder named at the end.
set -eu
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/crash-test.sh [RUNS] [SEED]" >&2
  exit 64
}
runs=${1:-10}
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
case "$runs$seed" in *[!0-9]*) usage ;; esac
[ $# -le 2 ] || usage
echo "seed $seed"

. scripts/sample-site.sh
state=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-crash-XXXXXX")
program="$state/program"
keep=no
cleanup() {
  [ ! -f "$state/relay.pid" ] || kill "$(cat "$state/relay.pid")" 2>/dev/null || true
  site_stop "$state"
  [ "$keep" = yes ] || rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

scripts/install-deps.sh
{
  cmake -S . -B build &&
    cmake --build build -j "$(nproc)" --target lumetra update-server-standin sample_publication
} >"$state/build.log" 2>&1 || {
  cat "$state/build.log" >&2
  exit 1
}

# The sample publication with a pause before every script and command of its versions, so that
# a fault often lands inside a version, where a run that does not resume rightly repeats work:
# in 1.2.7.1, rows inserted twice.
cp -R build/sample-publication "$state/publication"
python3 - "$state/publication/banco" <<'PY'
import json, os, sys
pause = "DO SLEEP(0.08)^"
for version in os.listdir(sys.argv[1]):
    folder = os.path.join(sys.argv[1], version)
    for name in ("inicial.sql", "final.sql"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                script = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(pause + "\n" + script)
    path = os.path.join(folder, "tabelas.json")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            commands = json.load(f)
        for command in commands:
            command["comando"] = pause + command["comando"]
        with open(path, "w", encoding="utf-8") as f:
            json.dump(commands, f, ensure_ascii=False)
PY
# The program's archive and another release of it: the same entries, each with one byte
# changed, as a rebuilt archive would be; the smaller of the two padded with an archive
# comment, so that both have the same size.
archive="$state/publication/arquivos/versao/1.2.8.0/Quelmar.zip"
python3 - "$archive" "$state/archive.decoy" <<'PY'
import os, sys, zipfile
real, decoy = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(real) as source, zipfile.ZipFile(decoy, "w") as copy:
    for entry in source.infolist():
        data = bytearray(source.read(entry))
        if data:
            data[len(data) // 2] ^= 0x20
        copy.writestr(entry, bytes(data))
sizes = {path: os.path.getsize(path) for path in (real, decoy)}
smaller = min(sizes, key=sizes.get)
with zipfile.ZipFile(smaller, "a") as padded:
    padded.comment = b" " * (max(sizes.values()) - sizes[smaller])
assert os.path.getsize(real) == os.path.getsize(decoy)
PY
cp -p "$archive" "$state/archive.real"
site_start "$state" build "$state/publication" >/dev/null
python3 scripts/fault-relay.py "$state/relay.port" "$(cat "$state/mariadb/port")" \
  >"$state/relay.log" 2>&1 &
echo $! >"$state/relay.pid"
tries=0
while [ ! -s "$state/relay.port" ]; do
  [ "$tries" -lt 100 ] || {
    cat "$state/relay.log" >&2
    exit 1
  }
  sleep 0.1
  tries=$((tries + 1))
done
relay_port=$(cat "$state/relay.port")
# The program of every run, whatever happens to the build meanwhile.
mkdir -p "$state/bin"
cp build/lumetra "$state/bin/lumetra"

# The installation at the sample's first version, with no settings or launchers yet, reaching
# MariaDB through the relay; with "myisam" as $1, its data database's tables, and every table
# created meanwhile, are MyISAM.
reset_site() {
  rm -rf "$state/config" "$state/desktop" "$state/station"
  mkdir -p "$state/desktop"
  site_program_folder "$state" "$state/bin" "$program" >/dev/null
  sed -i "s/^Porta=.*/Porta=$relay_port/; s/^ControlePorta=.*/ControlePorta=$relay_port/" \
    "$program/Quelmar.ini"
  engine=InnoDB
  [ "${1:-}" != myisam ] || engine=MyISAM
  site_mysql "$state" -e "SET GLOBAL default_storage_engine = $engine"
  site_mysql "$state" -N -B -e "SELECT CONCAT('ALTER TABLE quelmar_demo.', table_name,
      ' ENGINE = $engine;') FROM information_schema.tables WHERE table_schema = 'quelmar_demo'" |
    site_mysql "$state"
}

# One whole run of every stage, its lines appended to $1, at most five minutes long.
export LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME="$state/config" LUMETRA_DESKTOP_DIR="$state/desktop"
run_args="--headless --profile Demo --update db,program,pdv,nfe,nfse -log"
lumetra() {
  # shellcheck disable=SC2086
  timeout 300 "$program/lumetra" $run_args >>"$1" 2>&1
}
# A load may stall for this long before the restore ends it; a frozen link outlasts it.
restore_stall=8
restore_args="--restore latest --profile Demo --yes"
restore() {
  # shellcheck disable=SC2086
  LUMETRA_DUMP_STALL_SECONDS=$restore_stall timeout 300 "$program/lumetra" $restore_args >>"$1" 2>&1
}

# Path, SHA-256 and mode of every file below the state folder's folder $1, one per line, tab
# separated, the update logs and backups of the program folder aside.
files_of() {
  (cd "$state/$1" && find . \( -path ./logs -o -path ./backup \) -prune -o -type f -print) |
    LC_ALL=C sort | while IFS= read -r file; do
    printf '%s/%s\t%s\t%s\n' "$1" "${file#./}" "$(sha256sum <"$state/$1/$file" | cut -c1-64)" \
      "$(stat -c %a "$state/$1/$file")"
  done
}

# Both databases into $1: their schema (auto-increment counters aside: they do not roll back)
# and every row of every table, in the order of its columns. False when they cannot be read.
databases() {
  mysqldump --defaults-file="$state/client.cnf" --default-character-set=utf8mb4 --no-data \
    --routines --triggers --skip-dump-date --skip-comments \
    --databases quelmar_demo quelmar_demo_controle >"$1.schema" || return 1
  site_mysql "$state" --default-character-set=utf8mb4 -N -B -e "
    SELECT CONCAT('SELECT ''== ', t.table_schema, '.', t.table_name, '''; SELECT * FROM \`',
                  t.table_schema, '\`.\`', t.table_name, '\` ORDER BY ',
                  GROUP_CONCAT(c.ordinal_position ORDER BY c.ordinal_position), ';')
    FROM information_schema.tables t JOIN information_schema.columns c
      ON c.table_schema = t.table_schema AND c.table_name = t.table_name
    WHERE t.table_schema IN ('quelmar_demo', 'quelmar_demo_controle')
      AND t.table_type = 'BASE TABLE'
    GROUP BY t.table_schema, t.table_name ORDER BY t.table_schema, t.table_name" \
    >"$1.queries" || return 1
  site_mysql "$state" --default-character-set=utf8mb4 -N -B <"$1.queries" >"$1.rows" || return 1
  sed 's/ AUTO_INCREMENT=[0-9]*//' "$1.schema" >"$1"
  cat "$1.rows" >>"$1"
  rm -f "$1.schema" "$1.queries" "$1.rows"
}

# The end state into $1; false, with the reason in $1.err, when it cannot be read.
end_state() {
  databases "$1" 2>"$1.err" || return 1
  for folder in program config desktop; do files_of "$folder"; done >>"$1" 2>>"$1.err"
  rm -f "$1.err"
}

# Lists the files of the program folder (as files_of lists them, in $1) that are neither their
# content before the run ($initial) nor after it ($reference): a truncated or mixed file.
mixed_files() {
  awk -F '\t' 'FILENAME == ARGV[1] { old[$1] = $2; next }
               FILENAME == ARGV[2] { new[$1] = $2; next }
               ($1 in old || $1 in new) && $2 != old[$1] && $2 != new[$1] { print $1 }' \
    "$state/initial.files" "$state/reference.files" "$1"
}

now() { date +%s.%N; }

# Waits up to $2 tenths of a second for process $1 to end; false when it still runs.
wait_end() {
  waited=0
  while kill -0 "$1" 2>/dev/null && [ "$waited" -lt "$2" ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  ! kill -0 "$1" 2>/dev/null
}

# The exit status of background process $1 into $exit_status, once it ended.
status_of() {
  exit_status=0
  wait "$1" 2>/dev/null || exit_status=$?
}

# An uninterrupted run from the initial state (variant $2); its end state into $1.state, its
# databases into $1.db, its time into $1.time. Ends the test when the run fails.
uninterrupted() {
  reset_site "${2:-}"
  started=$(now)
  lumetra "$1.out" || {
    echo "An uninterrupted run failed:" >&2
    cat "$1.out" >&2
    exit 1
  }
  awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.2f\n", b - a }' >"$1.time"
  end_state "$1.state" || {
    cat "$1.state.err" >&2
    exit 1
  }
  databases "$1.db"
}

# The earliest backup folder with a data dump must hold the database before the update: the
# first version's table not yet there. Prints what is wrong, if anything.
backup_problem() {
  for folder in $(ls "$program/backup" 2>/dev/null | LC_ALL=C sort); do
    dump="$program/backup/$folder/shop.sql"
    [ -f "$dump" ] || continue
    if grep -q "('1.2.5.0',0)" "$dump" && ! grep -q 'CREATE TABLE `tbl_cliente`' "$dump"; then
      return 0
    fi
    echo "the earliest backup ($folder) does not hold the database before the update"
    return 0
  done
  echo "no backup holds a data dump"
}

# The requests the stand-in has answered so far.
requests_served() { grep -c '"\(GET\|HEAD\) ' "$state/standin.log" || true; }

# After a restore that exited with $1 (empty when killed): a success must have put the backup
# back; otherwise the next run refuses, naming the restore to run again, which then completes,
# or it succeeds. Adds to $problem what is wrong.
restore_problem() {
  if [ "$1" = 0 ]; then
    databases "$work/restored.db" 2>/dev/null &&
      diff "$state/restored.db" "$work/restored.db" >"$work/restored.diff" ||
      problem="${problem:+$problem; }a restore exited with 0 over wrong databases ($work/restored.diff)"
    return 0
  fi
  echo "==== run after the restore" >>"$out"
  after=0
  lumetra "$out" || after=$?
  [ "$after" -ne 0 ] || return 0
  if [ "$after" -ne 2 ] || ! grep -q "^Restauração de backup interrompida" "$out"; then
    problem="${problem:+$problem; }the run after the restore ended with $after, naming no restore"
    return 0
  fi
  echo "==== restore again" >>"$out"
  again=0
  restore "$out" || again=$?
  if [ "$again" -ne 0 ]; then
    problem="${problem:+$problem; }the restore run again ended with $again"
  elif ! databases "$work/restored.db" 2>/dev/null ||
    ! diff "$state/restored.db" "$work/restored.db" >"$work/restored.diff"; then
    problem="${problem:+$problem; }the restore run again left wrong databases ($work/restored.diff)"
  fi
}

# The reference: two uninterrupted runs, which must end alike (or the state read is not only
# the update's doing), the second one on warm caches timing the run; one more on MyISAM tables.
reset_site
files_of program >"$state/initial.files"
uninterrupted "$state/first"
requests_before=$(requests_served)
uninterrupted "$state/reference"
reference_requests=$(($(requests_served) - requests_before))
if ! diff "$state/first.state" "$state/reference.state" >"$state/first.diff"; then
  keep=yes
  echo "Two uninterrupted runs ended differently: $state/first.diff" >&2
  exit 1
fi
files_of program >"$state/reference.files"
# The reference of a restore: the backup of the reference run put back, uninterrupted.
started=$(now)
restore "$state/restore-reference.out" || {
  echo "An uninterrupted restore failed:" >&2
  cat "$state/restore-reference.out" >&2
  exit 1
}
restore_time=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.2f\n", b - a }')
databases "$state/restored.db"
uninterrupted "$state/reference-myisam" myisam
# The shortest of them: on a busy machine a run may take much longer once, and faults timed by
# that run would then often come after the end of a run.
reference_time=$(sort -n "$state/first.time" "$state/reference.time" \
  "$state/reference-myisam.time" | head -n 1)
echo "reference run: $reference_time s, $reference_requests requests to the update server, end" \
  "state $(sha256sum <"$state/reference.state" | cut -c1-16); restore: $restore_time s"

# For each run its fault kind (the kinds take turns, in an order drawn from the seed), the
# fraction of the reference time at which the fault comes, and an outage's length and kind.
python3 -c 'import random, sys
r = random.Random(int(sys.argv[1]))
kinds = ["kill", "mariadb", "outage", "station", "lock", "restart", "myisam", "http", "restore",
         "archive", "ifrange"]
runs = int(sys.argv[2])
plan = [kinds[i % len(kinds)] for i in range(runs)]
r.shuffle(plan)
for run, kind in enumerate(plan, 1):
    print(run, kind, "%.3f" % r.random(), "%.2f" % r.uniform(0.2, 5.0), r.choice(["refuse", "drop"]),
          r.choice(["500", "503", "close", "truncate", "stall"]))' \
  "$seed" "$runs" >"$state/plan"

# The id of the session that holds the update lock of the data database; empty when none does.
lock_holder() {
  site_mysql "$state" -N -B -e "SELECT IS_USED_LOCK(CONCAT('lumetra_atualizacao_',
    MD5('quelmar_demo')))" 2>/dev/null | sed 's/NULL//'
}

# A second station: another program folder on the same databases and backup folder, with
# settings and launchers of its own.
start_station() {
  rm -rf "$state/station"
  mkdir -p "$state/station/config" "$state/station/desktop"
  cp -R "$state/initial-program" "$state/station/program"
  # shellcheck disable=SC2086
  XDG_CONFIG_HOME="$state/station/config" LUMETRA_DESKTOP_DIR="$state/station/desktop" \
    "$state/station/program/lumetra" $run_args >"$work/station.out" 2>&1 &
  station=$!
}

passed=0
failed=0
while read -r run kind fraction outage outage_kind http_kind; do
  work="$state/run-$run"
  mkdir -p "$work"
  out="$work/lumetra.out"
  delay=$(awk -v f="$fraction" -v t="$reference_time" 'BEGIN { printf "%.2f", f * t }')
  percent=$(awk -v f="$fraction" 'BEGIN { printf "%d", f * 100 }')
  variant=""
  reference="$state/reference"
  if [ "$kind" = myisam ]; then
    variant=myisam
    reference="$state/reference-myisam"
  fi
  problem=""
  reset_site "$variant"
  rm -rf "$state/initial-program"
  cp -R "$program" "$state/initial-program"
  if [ "$kind" = http ]; then
    # The request's number counts from the stand-in's start, like the server's own count.
    nth=$(awk -v f="$fraction" -v n="$reference_requests" 'BEGIN { printf "%d", 1 + f * n }')
    echo "$(($(requests_served) + nth)) $http_kind" >"$state/faults"
  fi
  case "$kind" in
    archive | ifrange)
      # The other release in the archive's place, cut at a byte of it; with the published
      # archive's time, or a day older.
      archive_size=$(stat -c %s "$archive")
      cut=$(awk -v f="$fraction" -v n="$archive_size" 'BEGIN { printf "%d", 1 + f * (n - 1) }')
      cp "$state/archive.decoy" "$archive"
      if [ "$kind" = archive ]; then
        touch -r "$state/archive.real" "$archive"
      else
        touch -d "@$(($(stat -c %Y "$state/archive.real") - 86400))" "$archive"
      fi
      echo "Quelmar.zip cut-$cut" >"$state/faults"
      ;;
  esac
  if [ "$kind" = restore ]; then
    # The run whose backup the restore puts back, whole.
    lumetra "$out" || problem="the run before the restore failed"
    delay=$(awk -v f="$fraction" -v t="$restore_time" 'BEGIN { printf "%.2f", f * t }')
    # shellcheck disable=SC2086
    LUMETRA_DUMP_STALL_SECONDS=$restore_stall "$program/lumetra" $restore_args >>"$out" 2>&1 &
  else
    # shellcheck disable=SC2086
    "$program/lumetra" $run_args >>"$out" 2>&1 &
  fi
  pid=$!
  station=""
  killed=no
  case "$kind" in
    restart)
      # Once the backup is made, so that the run started again makes its own in the minute.
      while [ -z "$(find "$program/backup" -name shop.sql 2>/dev/null)" ] &&
        kill -0 "$pid" 2>/dev/null; do
        sleep 0.05
      done
      delay=$(awk -v f="$fraction" 'BEGIN { printf "%.2f", f * 2 }')
      sleep "$delay"
      ;;
    lock)
      # Within the database stage, which holds the lock.
      while [ -z "$(lock_holder)" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
      delay=$(awk -v f="$fraction" 'BEGIN { printf "%.2f", f * 3 }')
      sleep "$delay"
      ;;
    http | archive | ifrange) ;;
    *) sleep "$delay" ;;
  esac
  case "$kind" in
    kill | restart | myisam)
      if kill -9 "$pid" 2>/dev/null; then
        fault="lumetra killed at $delay s ($percent%)"
        [ "$kind" != restart ] || fault="lumetra killed $delay s after its backup"
        killed=yes
      else
        fault="lumetra ended before the kill at $delay s ($percent%)"
      fi
      [ "$kind" != myisam ] || fault="$fault, MyISAM tables"
      ;;
    mariadb)
      fault="MariaDB killed and restarted at $delay s ($percent%)"
      tests/support/mariadb-server.sh crash "$state/mariadb" >"$work/mariadb.out" 2>&1 || {
        echo "run $run: the MariaDB server did not start again ($work/mariadb.out)" >&2
        keep=yes
        exit 1
      }
      ;;
    outage)
      fault="database link: $outage_kind for $outage s at $delay s ($percent%)"
      signal=USR1
      [ "$outage_kind" = refuse ] || signal=HUP
      kill -s "$signal" "$(cat "$state/relay.pid")"
      sleep "$outage"
      kill -s USR2 "$(cat "$state/relay.pid")"
      ;;
    station)
      fault="second station started at $delay s ($percent%)"
      start_station
      ;;
    restore)
      if [ "$outage_kind" = refuse ]; then
        if kill -9 "$pid" 2>/dev/null; then
          fault="restore killed at $delay s"
          killed=yes
        else
          fault="restore ended before the kill at $delay s"
        fi
      else
        fault="restore's database link frozen at $delay s"
        kill -s WINCH "$(cat "$state/relay.pid")"
        sleep $((restore_stall + 4))
        kill -s USR2 "$(cat "$state/relay.pid")"
      fi
      ;;
    http)
      fault="update server: request $nth of $reference_requests answered with $http_kind"
      case "$http_kind" in
        close) fault="update server: request $nth of $reference_requests dropped before its body" ;;
        truncate) fault="update server: request $nth of $reference_requests dropped within its body" ;;
        stall) fault="update server: request $nth of $reference_requests stalled" ;;
      esac
      ;;
    archive)
      fault="program archive cut at byte $cut of $archive_size, then one of the same size and time"
      ;;
    ifrange)
      fault="program archive cut at byte $cut of $archive_size, then another, If-Range ignored"
      ;;
    lock)
      holder=$(lock_holder)
      if [ -n "$holder" ] && site_mysql "$state" -e "KILL $holder" 2>/dev/null; then
        fault="lock's session killed $delay s into the database stage"
      else
        fault="the database stage ended before the lock's session was killed"
      fi
      ;;
  esac
  statuses=""
  if [ "$killed" = yes ]; then
    wait "$pid" 2>/dev/null || true
  else
    wait_end "$pid" 3000 || {
      kill -9 "$pid" 2>/dev/null || true
      problem="the run did not end within 300 s of the fault"
    }
    status_of "$pid"
    statuses=$exit_status
  fi
  if [ -n "$station" ]; then
    wait_end "$station" 3000 || {
      kill -9 "$station" 2>/dev/null || true
      problem="${problem:+$problem; }the second station did not end within 300 s"
    }
    status_of "$station"
    statuses="${statuses:-killed} $exit_status"
  fi
  if [ "$kind" = restore ]; then
    restore_problem "$statuses"
    statuses=""
  fi
  # A run that says it succeeded must have left the databases right.
  case " $statuses " in
    *" 0 "*)
      if ! databases "$work/claimed.db" 2>"$work/claimed.err"; then
        problem="${problem:+$problem; }databases not read after a success ($work/claimed.err)"
      elif ! diff "$reference.db" "$work/claimed.db" >"$work/claimed.diff"; then
        problem="${problem:+$problem; }a run exited with 0 over a wrong database ($work/claimed.diff)"
      fi
      ;;
  esac
  rm -f "$state/faults"
  case "$kind" in
    archive | ifrange)
      cp -p "$state/archive.real" "$archive"
      [ "$kind" = archive ] || echo "Quelmar.zip ignore-if-range" >"$state/faults"
      ;;
  esac
  files_of program >"$work/killed.files"
  mixed=$(mixed_files "$work/killed.files" | tr '\n' ' ')
  [ -z "$mixed" ] || problem="${problem:+$problem; }truncated or mixed after the fault: $mixed"

  echo "==== run again" >>"$out"
  status=0
  lumetra "$out" || status=$?
  rm -f "$state/faults"
  checked_by_hand=no
  if [ "$status" -ne 0 ] && [ "$kind" = myisam ] &&
    grep -q "altera tabela sem transações (MyISAM, Aria)" "$out" &&
    grep -q "^Confira à mão se este comando foi aplicado" "$out"; then
    checked_by_hand=yes
  elif [ "$status" -ne 0 ]; then
    problem="${problem:+$problem; }the run after the fault ended with $status"
  elif ! end_state "$work/end.state"; then
    problem="${problem:+$problem; }end state not read ($work/end.state.err)"
  elif ! diff "$reference.state" "$work/end.state" >"$work/end.diff"; then
    problem="${problem:+$problem; }end state differs ($work/end.diff)"
  fi
  why=$(backup_problem)
  [ -z "$why" ] || problem="${problem:+$problem; }$why"

  # The versions that a run after the fault took up where the fault left them.
  resumed=$(sed -n 's/^Retomando a versão \([^:]*\):.*/ \1/p' "$out" | tr -d '\n')
  summary="run $run: $fault${statuses:+, exit $statuses}${resumed:+, resumed$resumed}"
  [ "$checked_by_hand" = no ] || summary="$summary, stopped for a statement to check by hand"
  if grep -qs "será baixado por inteiro" "$program"/logs/logatu_*.txt; then
    summary="$summary, the kept bytes of the archive discarded"
  fi
  echo "$kind" >>"$state/kinds"
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
    echo "$summary: passed"
    rm -rf "$work"
  else
    failed=$((failed + 1))
    keep=yes
    echo "$summary: FAILED: $problem"
  fi
done <"$state/plan"

[ "$keep" = no ] || echo "Files of the failed runs: $state"
echo "$passed passed, $failed failed"
echo "kinds: $(LC_ALL=C sort "$state/kinds" | uniq -c | awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')"
[ "$failed" -eq 0 ]

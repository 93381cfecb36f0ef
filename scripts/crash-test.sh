#!/bin/sh
# crash-test.sh [RUNS] [SEED]: kills whole headless update runs at random points and checks that
# the runs after them end exactly where an uninterrupted run ends.
#
# It sets up the main job's environment (scripts/sample-site.sh: a private MariaDB server, the
# stand-in update server with the sample publication, a program folder at the sample's first
# version); every script and command of the publication's versions starts with a pause of 80 ms
# here, so that faults often land inside a version. Two uninterrupted runs give the reference
# end state (both must end alike) and the time of a run: both databases (schema and every row)
# and the files of the program folder, of the per-user settings and of the desktop launchers,
# with contents and modes (update logs and backups aside). Then, RUNS times (10 by default), it
# restores the initial state, starts a run and kills it with SIGKILL after a random delay within
# that time (every fifth run kills and restarts the MariaDB server at that point instead),
# checks that every file of the program folder then holds its old or its new content, runs
# again without faults until a run exits with 0 (at most three times) and compares the end
# state with the reference.
#
# The seed comes first in the output: the same RUNS and SEED replay the same faults at the same
# fractions of the run. One line per run, then "N passed, M failed"; the exit status is 0 when
# every run passed. The files of failed runs stay in the state folder named at the end.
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
site_start "$state" build "$state/publication" >/dev/null
# The program of every run, whatever happens to the build meanwhile.
mkdir -p "$state/bin"
cp build/lumetra "$state/bin/lumetra"

# The installation at the sample's first version, with no settings or launchers yet.
reset_site() {
  rm -rf "$state/config" "$state/desktop"
  mkdir -p "$state/desktop"
  site_program_folder "$state" "$state/bin" "$program" >/dev/null
}

# One whole run of every stage, its lines appended to $1, at most five minutes long.
export LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME="$state/config" LUMETRA_DESKTOP_DIR="$state/desktop"
run_args="--headless --profile Demo --update db,program,pdv,nfe,nfse -log"
lumetra() {
  # shellcheck disable=SC2086
  timeout 300 "$program/lumetra" $run_args >>"$1" 2>&1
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

# An uninterrupted run from the initial state; its end state into $1.state, its time into
# $1.time. Ends the test when the run fails.
uninterrupted() {
  reset_site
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
}

# The reference: two uninterrupted runs, which must end alike (or the state read is not only
# the update's doing), the second one on warm caches timing the run.
reset_site
files_of program >"$state/initial.files"
uninterrupted "$state/first"
uninterrupted "$state/reference"
if ! diff "$state/first.state" "$state/reference.state" >"$state/first.diff"; then
  keep=yes
  echo "Two uninterrupted runs ended differently: $state/first.diff" >&2
  exit 1
fi
files_of program >"$state/reference.files"
reference_time=$(cat "$state/reference.time")
echo "reference run: $reference_time s, end state $(sha256sum <"$state/reference.state" | cut -c1-16)"

# For each run, the fraction of the reference time at which the fault comes.
python3 -c 'import random, sys
r = random.Random(int(sys.argv[1]))
for run in range(1, int(sys.argv[2]) + 1): print(run, "%.3f" % r.random())' \
  "$seed" "$runs" >"$state/plan"

passed=0
failed=0
while read -r run fraction; do
  work="$state/run-$run"
  mkdir -p "$work"
  out="$work/lumetra.out"
  delay=$(awk -v f="$fraction" -v t="$reference_time" 'BEGIN { printf "%.2f", f * t }')
  percent=$(awk -v f="$fraction" 'BEGIN { printf "%d", f * 100 }')
  reset_site
  # shellcheck disable=SC2086
  "$program/lumetra" $run_args >>"$out" 2>&1 &
  pid=$!
  sleep "$delay"
  problem=""
  if [ $((run % 5)) -eq 0 ]; then
    fault="MariaDB killed and restarted at $delay s ($percent%)"
    tests/support/mariadb-server.sh crash "$state/mariadb" >"$work/mariadb.out" 2>&1 || {
      echo "run $run: the MariaDB server did not start again ($work/mariadb.out)" >&2
      keep=yes
      exit 1
    }
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 3000 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -9 "$pid" 2>/dev/null; then problem="the run did not end within 300 s of the fault"; fi
  elif kill -9 "$pid" 2>/dev/null; then
    fault="lumetra killed at $delay s ($percent%)"
  else
    fault="lumetra ended before the kill at $delay s ($percent%)"
  fi
  wait "$pid" 2>/dev/null || true
  files_of program >"$work/killed.files"
  mixed=$(mixed_files "$work/killed.files" | tr '\n' ' ')
  [ -z "$mixed" ] || problem="${problem:+$problem; }truncated or mixed after the fault: $mixed"

  again=0
  status=1
  while [ "$status" -ne 0 ] && [ "$again" -lt 3 ]; do
    again=$((again + 1))
    echo "==== run again ($again)" >>"$out"
    status=0
    lumetra "$out" || status=$?
  done
  [ "$status" -eq 0 ] || problem="${problem:+$problem; }no run after it ended with 0 (last: $status)"
  if ! end_state "$work/end.state"; then
    problem="${problem:+$problem; }end state not read ($work/end.state.err)"
  elif ! diff "$state/reference.state" "$work/end.state" >"$work/end.diff"; then
    problem="${problem:+$problem; }end state differs ($work/end.diff)"
  fi

  # The versions that a run after the fault took up where the fault left them.
  resumed=$(sed -n 's/^Retomando a versão \([^:]*\):.*/ \1/p' "$out" | tr -d '\n')
  summary="run $run: $fault, $again more run(s)${resumed:+, resumed$resumed}"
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
[ "$failed" -eq 0 ]

#!/bin/sh
# demo.sh [--keep]: the main job. Builds lumetra, starts a private MariaDB server and the
# stand-in update server with the sample publication, lays out a sample installation at the
# sample's first version in a temporary folder and runs one whole headless update of it
# (database, Quelmar, Vendrix, NFe, NFSe). Stops what it started when it ends, also when
# interrupted; with --keep it leaves everything up and says how to run again by hand.
set -eu
cd "$(dirname "$0")/.."
keep=no
case "${1:-}" in
  --keep) keep=yes ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--keep]" >&2; exit 64 ;;
esac

scripts/install-deps.sh
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" --target lumetra update-server-standin sample_publication

. scripts/sample-site.sh
state=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-demo-XXXXXX")
stop_demo() {
  site_stop "$state"
  rm -rf "$state"
}
if [ "$keep" = no ]; then
  trap stop_demo EXIT
  trap 'exit 130' INT TERM
fi

site_start "$state" build
program="$state/program"
site_program_folder "$state" build "$program"
echo "Sample installation in $program; update server $(cat "$state/origin")"
echo

status=0
LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME="$state/config" \
  "$program/lumetra" --headless --profile Demo --update db,program,pdv,nfe,nfse -log || status=$?

echo
echo "Exit status: $status"
echo "Program folder: $program"
echo "Databases: quelmar_demo and quelmar_demo_controle on 127.0.0.1:$(cat "$state/mariadb/port")" \
  "(version $(site_mysql "$state" -N -e 'SELECT versao FROM quelmar_demo.tbl_versao'))"
echo "Update log: $(ls "$program"/logs/logatu_*.txt 2>/dev/null || echo none)"
if [ "$keep" = yes ]; then
  echo
  echo "Left running (--keep). To run again by hand:"
  echo "  LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME=$state/config $program/lumetra --headless -log"
  echo "To stop: . scripts/sample-site.sh && site_stop $state && rm -rf $state"
fi
exit "$status"

#!/bin/sh
# demo.sh [--keep]: the main job. Builds lumetra, starts a private MariaDB server and the
# stand-in update server with the sample publication, lays out a sample installation at the
# sample's first version in a temporary folder and runs one whole headless update of it
# (database, Quelmar, Vendrix, NFe, NFSe). Stops the servers it started when it ends, also when
# interrupted, and leaves the installation's folder to look at; with --keep it leaves the
# servers up too and says how to run again by hand.
set -eu
cd "$(dirname "$0")/.."
keep=no
case "${1:-}" in
  --keep) keep=yes ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--keep]" >&2; exit 64 ;;
esac

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target lumetra update-server-standin sample_publication

. scripts/sample-site.sh
state=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-demo-XXXXXX")
if [ "$keep" = no ]; then
  trap 'site_stop "$state"' EXIT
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
echo "Databases: quelmar_demo and quelmar_demo_controle on 127.0.0.1:$(cat "$state/mariadb/port")," \
  "now at version $(site_mysql "$state" -N -e 'SELECT versao FROM quelmar_demo.tbl_versao')"
echo "Update log: $(ls "$program"/logs/logatu_*.txt 2>/dev/null || echo none)"
echo "Backup: $(ls -d "$program"/backup/*/ 2>/dev/null || echo none)"
if [ "$keep" = no ]; then
  echo "The servers stop now; the folder stays (remove it with: rm -rf $state)."
else
  echo
  echo "Left running (--keep). To run again by hand:"
  echo "  LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME=$state/config $program/lumetra --headless -log"
  echo "To stop: . scripts/sample-site.sh && site_stop $state && rm -rf $state"
fi
exit "$status"

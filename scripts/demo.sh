#!/bin/sh
# demo.sh [--keep] [--window]: the main job. Builds lumetra, starts a private MariaDB server and
# the stand-in update server with the sample publication, lays out a sample installation at the
# sample's first version in a temporary folder and runs one whole headless update of it
# (database, Quelmar, Vendrix, NFe, NFSe). Stops the servers it started when it ends, also when
# interrupted, and leaves the installation's folder to look at; with --keep it leaves the
# servers up too and says how to run again by hand. With --window it opens the main window on
# the same installation instead (a display is needed), and stops the servers once it is closed.
set -eu
cd "$(dirname "$0")/.."
keep=no
window=no
for option in "$@"; do
  case "$option" in
    --keep) keep=yes ;;
    --window) window=yes ;;
    *) echo "usage: scripts/demo.sh [--keep] [--window]" >&2; exit 64 ;;
  esac
done
if [ "$window" = yes ] && [ -z "${DISPLAY:-}" ]; then
  echo "demo: --window needs a display (DISPLAY is not set); without it run scripts/demo.sh" >&2
  exit 64
fi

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
if [ "$window" = yes ]; then
  echo "In the window: pick the profile Demo, tick \"Atualizar base de dados\" and press" \
    "\"Atualizar\"; \"Sair\" closes it."
  LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME="$state/config" "$program/lumetra" -log || status=$?
else
  LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME="$state/config" \
    "$program/lumetra" --headless --profile Demo --update db,program,pdv,nfe,nfse -log || status=$?
fi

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
  echo "  LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME=$state/config $program/lumetra --headless --profile Demo --update db,program,pdv,nfe,nfse -log"
  echo "  LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME=$state/config $program/lumetra -log   (the window)"
  echo "To stop: . scripts/sample-site.sh && site_stop $state && rm -rf $state"
fi
exit "$status"

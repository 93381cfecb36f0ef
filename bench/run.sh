#!/bin/sh
# run.sh: one whole headless update run of a sample installation from the sample publication's
# first version to its newest (database without backup, Quelmar, Vendrix, NFe and NFSe; no pause
# between personalization pages), against the same work done by the usual tools in one run:
# the mysql command for every SQL file and command list, curl for each package and bsdtar to
# extract it. Both sides talk to the same private MariaDB server and the same stand-in update
# server over TLS. Prints hyperfine's tables, then "ratio run <Lumetra / peers>" of the medians.
set -eu
cd "$(dirname "$0")/.."
work="$(pwd)/build-bench/run"
build="$work/build"

scripts/install-deps.sh
mkdir -p "$work"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 &&
  cmake --build "$build" --target lumetra update-server-standin sample_publication -j 2 \
    >>"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

. scripts/sample-site.sh
state="$work/site"
trap 'site_stop "$state"' EXIT
trap 'exit 130' INT TERM
site_start "$state" "$build"
origin="$(cat "$state/origin")"
publication="$build/sample-publication"
newest="$(ls "$publication/banco" | sort -t. -k1,1n -k2,2n -k3,3n -k4,4n | tail -n 1)"
program="$state/program"
peer="$state/peer"

# The installation at its first version, with the essential files already in place, so that
# neither side downloads them; the peers' SQL for the same databases.
cat >"$work/reset-lumetra.sh" <<SH
#!/bin/sh
set -eu
cd "$(pwd)"
. scripts/sample-site.sh
site_program_folder "$state" "$build" "$program" >/dev/null
cp "$publication"/arquivos/essenciais/64/* "$program/"
SH
sed "s|site_program_folder.*|site_program_folder \"$state\" \"$build\" \"$peer\" >/dev/null|; /essenciais/d" \
  "$work/reset-lumetra.sh" >"$work/reset-peer.sh"
chmod +x "$work/reset-lumetra.sh" "$work/reset-peer.sh"
python3 bench/dbupdate/mysql_script.py "$publication" quelmar_demo quelmar_demo_controle \
  1.2.5.0 >"$work/peer.sql"

registro=7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43
cat >"$work/peer.sh" <<SH
#!/bin/sh
# The peers' run: the SQL with mysql, then each package fetched with curl and extracted.
set -eu
mysql --defaults-file="$state/client.cnf" <"$work/peer.sql"
fetch() {
  curl -sSf --cacert "$state/tls/ca.pem" -o "$peer/\$2" \\
    "$origin/api/V1/download?registro=$registro&filename=\$1&"
  mkdir -p "$peer/\$3"
  bsdtar -xf "$peer/\$2" -C "$peer/\$3"
  rm "$peer/\$2"
}
fetch versao/$newest/Quelmar.zip Quelmar.zip .
fetch versao/$newest/Vendrix.zip Vendrix.zip .
fetch schemas/nfe.zip nfe.zip nfe/schemas
fetch schemas/nfse.zip nfse.zip nfse/schemas
fetch schemas/logo.zip logo.zip nfse/logo
SH
chmod +x "$work/peer.sh"
cat >"$work/lumetra.sh" <<SH
#!/bin/sh
LUMETRA_PAGE_PAUSE_MS=0 XDG_CONFIG_HOME="$state/config" exec "$program/lumetra" --headless \\
  --profile Demo --update db,program,pdv,nfe,nfse -ib -iu >"$work/lumetra.out"
SH
chmod +x "$work/lumetra.sh"

# Both must end at the newest version with the same files installed.
"$work/reset-lumetra.sh" && "$work/lumetra.sh" || { cat "$work/lumetra.out"; exit 1; }
version="$(site_mysql "$state" -N -e 'SELECT versao FROM quelmar_demo.tbl_versao')"
[ "$version" = "$newest" ] || { echo "Lumetra's run reached $version, not $newest" >&2; exit 1; }
for file in Quelmar.exe Vendrix.exe nfe/schemas nfse/logo; do
  [ -e "$program/$file" ] || { echo "Lumetra's run left no $file" >&2; exit 1; }
done
"$work/reset-peer.sh" && "$work/peer.sh"
version="$(site_mysql "$state" -N -e 'SELECT versao FROM quelmar_demo.tbl_versao')"
[ "$version" = "$newest" ] || { echo "the peers' run reached $version, not $newest" >&2; exit 1; }

# Rounds of a few runs each, so that a burst of load on the machine hits both commands alike.
rounds=5
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --warmup 1 --runs 3 --export-json "$work/run-$round.json" \
    --prepare "$work/reset-lumetra.sh" --prepare "$work/reset-peer.sh" \
    -n lumetra "$work/lumetra.sh" -n peers "$work/peer.sh"
  round=$((round + 1))
done

python3 bench/hyperfine_ratio.py run "$work"/run-*.json

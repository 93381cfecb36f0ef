#!/bin/sh
# package-test.sh: the Debian package on this machine, as an operator uses it. Builds it with
# cpack from build/, installs it with dpkg, checks the manual page, the installed program's
# version and the systemd units, places the program with lumetra-install in a sample
# installation that an ordinary user owns, checks the sandbox of the installation's service
# (systemd-analyze security), runs one update there as the service runs it (its user and
# sandbox, as far as tests/support/service-sandbox.sh shows them), one more as root by hand,
# then a self-update (exit status 3, the new program in place, the package's files untouched)
# and a scheduled run that runs once more after one, and removes and purges the package. A
# dump tool dropped into the folder by its owner must never run as root. Needs root (or sudo)
# and the private MariaDB server and stand-in of scripts/sample-site.sh.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; else sudo=""; fi

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

options="-DLUMETRA_WERROR=ON -DBUILD_TESTING=ON"
if command -v ccache >/dev/null 2>&1; then
  options="$options -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B build $options >/dev/null
cmake --build build -j "$(nproc)" --target lumetra manual update-server-standin sample_publication
version=$(sed -n 's/^LUMETRA_VERSION:STRING=//p' build/CMakeCache.txt)
(cd build && cpack -G "DEB;TGZ" >/dev/null)
deb=$(ls build/lumetra_"$version"_*.deb)
ls build/lumetra-"$version"-*.tar.gz >/dev/null
echo "package-test: built $deb"
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian: $(lintian "$deb" 2>/dev/null)"
echo "package-test: lintian finds no error or warning"

. scripts/sample-site.sh
# Outside /tmp, which the service sees a private one of.
state=$(mktemp -d /srv/lumetra-package-XXXXXX)
chmod 755 "$state"
# The user the Quelmar programs run as, who owns the installation folder.
owner=lumetra-loja
trap 'site_stop "$state/site"; $sudo dpkg -P lumetra >/dev/null 2>&1 || true
  $sudo userdel "$owner" 2>/dev/null || true; rm -rf "$state"' EXIT
trap 'exit 130' INT TERM
$sudo userdel "$owner" 2>/dev/null || true
$sudo useradd --user-group --home-dir "$state/home" --create-home --shell /usr/sbin/nologin \
  "$owner"
as_owner() {
  $sudo setpriv --reuid="$owner" --regid="$owner" --init-groups -- env HOME="$state/home" "$@"
}

$sudo dpkg -i "$deb" >/dev/null
echo "package-test: installed; depends on $(dpkg-query -W -f='${Depends}' lumetra)"
man -P cat lumetra 2>/dev/null | grep -q "lumetra - keeps a Quelmar installation up to date" ||
  fail "man lumetra"
man -w lumetra-install >/dev/null || fail "man lumetra-install"
[ "$(/usr/lib/lumetra/lumetra --version)" = "$version" ] || fail "the installed --version"
verified=$(systemd-analyze verify --man=no lumetra@srv-loja.service lumetra@srv-loja.timer \
  /usr/lib/systemd/system/lumetra@.service /usr/lib/systemd/system/lumetra@.timer 2>&1) ||
  fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
echo "package-test: man lumetra, --version $version and systemd-analyze verify pass"

# A sample installation whose program is the packaged one, placed by lumetra-install.
mkdir -p "$state/site"
cp -r build/sample-publication "$state/publication"
site_start "$state/site" build "$state/publication"
folder="$state/loja"
site_program_folder "$state/site" build "$folder"
rm "$folder/lumetra"
# The owner drops a dump tool of its own into the folder; it notes whose rights it ran with.
cat >"$folder/mysqldump" <<SH
#!/bin/sh
id -u >>"$folder/mysqldump.uids"
exec /usr/bin/mysqldump "\$@"
SH
chmod 755 "$folder/mysqldump"
$sudo chown -R "$owner:$owner" "$folder"
$sudo lumetra-install "$folder" >"$state/install.out"
cmp -s /usr/lib/lumetra/lumetra "$folder/lumetra" || fail "lumetra-install placed no program"
name=$(systemd-escape --path "$folder")
grep -qF "run as $owner: systemctl enable --now 'lumetra@$name.timer'" "$state/install.out" ||
  fail "lumetra-install names the timer and its user: $(cat "$state/install.out")"

unit=/usr/lib/systemd/system/lumetra@.service
dropin="/etc/systemd/system/lumetra@$name.service.d/owner.conf"
grep -qx "User=$owner" "$dropin" || fail "no User=$owner in $dropin"
exposure=$(systemd-analyze security --offline=true --threshold=25 "lumetra@$name.service" \
  2>&1) || fail "systemd-analyze security rates the service above 2.5: $(echo "$exposure" | tail -n 1)"
echo "package-test: systemd-analyze security: $(echo "$exposure" | tail -n 1)"

report_dir=/var/lib/lumetra/$name
mkdir -p "$state/metrics"
run_unit() {
  $sudo tests/support/service-sandbox.sh "$unit" "$dropin" "$name" LUMETRA_ARGS="$1" \
    LUMETRA_METRICS_DIR="$state/metrics" LUMETRA_PAGE_PAUSE_MS=0
}
# Started by root by hand, the run has only the owner's rights: its backup runs the owner's
# dump tool as the owner. Then the databases go back to the first version.
status=0
$sudo env LUMETRA_ARGS="--profile Demo --update db -log" LUMETRA_PAGE_PAUSE_MS=0 \
  LUMETRA_METRICS_DIR="$state/metrics" lumetra-run "$folder" >"$state/root-run.out" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "lumetra-run as root exited with $status: $(tail -n 5 "$state/root-run.out")"
[ -s "$folder/mysqldump.uids" ] || fail "the backup did not use the folder's dump tool"
site_mysql "$state/site" -e "DROP DATABASE quelmar_demo; DROP DATABASE quelmar_demo_controle;
  CREATE DATABASE quelmar_demo; CREATE DATABASE quelmar_demo_controle;"
site_mysql "$state/site" quelmar_demo <sample/first-version.sql

status=0
run_unit "--profile Demo --update db,program,pdv,nfe,nfse -log" >"$state/run.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the service's run exited with $status: $(tail -n 20 "$state/run.out")"
tail -n 1 "$state/run.out" | grep -qx "Atualização concluída com sucesso." ||
  fail "no success line: $(tail -n 5 "$state/run.out")"
python3 - "$report_dir/$name.json" <<'PY' || fail "the report"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["exit_status"] == 0, report
database = report["database"]
assert (database["before"], database["after"], database["behind"]) == ("1.2.5.0", "1.2.8.0", False), database
PY
[ "$(stat -c %U:%a "$report_dir")" = "$owner:700" ] ||
  fail "the report folder is $(stat -c %U:%a "$report_dir"), not the owner's alone"
promtool check metrics <"$state/metrics/lumetra-$name.prom" || fail "promtool check metrics"
echo "package-test: the service updated the installation as $owner, in its sandbox (exit status 0)"
uids=$(sort -u "$folder/mysqldump.uids" | paste -sd ' ')
[ "$uids" = "$(id -u "$owner")" ] || fail "the folder's dump tool ran as uid $uids"
echo "package-test: the folder's dump tool ran only as $owner (uid $uids), also under root"

# A newer Lumetra is published: the placed program replaces itself, the packaged one stays.
publish() {
  scripts/set-version.py /usr/lib/lumetra/lumetra "$state/lumetra.exe" "$1"
  rm -f "$state/publication/arquivos/lumetra/lumetra.zip"
  (cd "$state" && zip -q -j publication/arquivos/lumetra/lumetra.zip lumetra.exe)
  size=$(stat -c %s "$state/publication/arquivos/lumetra/lumetra.zip")
  printf '{"version": "%s", "artifacts": [{"name": "lumetra.zip", "path": "lumetra/lumetra.zip", "extract": "lumetra.exe", "size": %s}]}\n' \
    "$1" "$size" >"$state/publication/lumetra/manifest-stable.json"
}
publish 9.0.0.1
status=0
(cd "$folder" && as_owner ./lumetra --headless --profile Demo --update nfe \
  >"$state/self-update.out" 2>&1) || status=$?
[ "$status" -eq 3 ] || fail "the self-update exited with $status: $(cat "$state/self-update.out")"
# Asked as its owner: a program run right after its self-update waits for the swap, but not as
# root on a folder another user owns.
[ "$(as_owner "$folder/lumetra" --version)" = 9.0.0.1 ] || fail "the new program is not in place"
$sudo dpkg --verify lumetra || fail "dpkg --verify lumetra after the self-update"
[ "$(/usr/lib/lumetra/lumetra --version)" = "$version" ] || fail "the packaged program changed"
echo "package-test: self-update to 9.0.0.1 (exit status 3); dpkg --verify lumetra is clean"

# The timer's run after a self-update runs once more, as the new program.
publish 9.0.0.2
status=0
run_unit "--profile Demo" >"$state/rerun.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the run after the self-update exited with $status"
# Without an --update of its own the run ticks the package's default, the database included.
grep -qx 'LUMETRA_UPDATE="db,auto"' /etc/default/lumetra || fail "no default in /etc/default/lumetra"
dpkg-query --control-show lumetra conffiles | grep -qx /etc/default/lumetra ||
  fail "/etc/default/lumetra is not a conffile"
python3 - "$report_dir/$name.json" <<'PY' || fail "the run without --update left the database out"
import json, sys
stages = [stage["name"] for stage in json.load(open(sys.argv[1]))["stages"]]
assert "database" in stages, stages
PY
grep -q "running once more" "$state/rerun.out" || fail "no second run: $(cat "$state/rerun.out")"
[ "$(as_owner "$folder/lumetra" --version)" = 9.0.0.2 ] ||
  fail "the second new program is not in place"
echo "package-test: the service's command line ran once more after exit status 3"

$sudo dpkg -r lumetra >/dev/null
[ ! -e /usr/lib/lumetra/lumetra ] && [ ! -e "$unit" ] || fail "files left after dpkg -r"
[ -x "$folder/lumetra" ] || fail "dpkg -r removed the installation's program"
$sudo dpkg -P lumetra >/dev/null
[ ! -e /var/lib/lumetra ] || fail "/var/lib/lumetra left after dpkg -P"
if dpkg-query -W lumetra >/dev/null 2>&1; then fail "the package is still known"; fi
echo "package-test: removed and purged cleanly"
echo "package-test: passed"

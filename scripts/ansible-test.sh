#!/bin/sh
# ansible-test.sh: the example playbook contrib/ansible/lumetra.yml for real, on this machine as
# the one host of its group (local connection): it installs the package built by cpack from
# build/, gives a sample installation to an ordinary user and places the program there,
# enables the installation's timer, runs one update now (as that user) and prints the table of
# reports; then plays it under --check and once more, which must change nothing. Then the
# package is purged. Needs root and the private MariaDB server and stand-in
# of scripts/sample-site.sh.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "ansible-test: needs root (it installs the package)" >&2
  exit 1
fi

fail() {
  echo "ansible-test: FAILED: $*" >&2
  exit 1
}

cmake --build build -j "$(nproc)" --target lumetra manual update-server-standin sample_publication
version=$(sed -n 's/^LUMETRA_VERSION:STRING=//p' build/CMakeCache.txt)
(cd build && cpack -G DEB >/dev/null)
deb=$(ls "$PWD"/build/lumetra_"$version"_*.deb)

. scripts/sample-site.sh
state=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-ansible-XXXXXX")
chmod 755 "$state"
folder="$state/loja"
name=$(systemd-escape --path "$folder")
owner=lumetra-loja
trap 'site_stop "$state/site"; dpkg -P lumetra >/dev/null 2>&1 || true
  rm -f "/etc/lumetra/$name.conf" /var/cache/lumetra.deb; rmdir /etc/lumetra 2>/dev/null || true
  userdel "$owner" 2>/dev/null || true; rm -rf "$state"' EXIT
trap 'exit 130' INT TERM
userdel "$owner" 2>/dev/null || true
useradd --user-group --home-dir "$state/home" --create-home --shell /usr/sbin/nologin "$owner"

site_start "$state/site" build
site_program_folder "$state/site" build "$folder"
rm "$folder/lumetra"

cat >"$state/inventory.ini" <<INI
[stores]
localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3 lumetra_folder=$folder lumetra_owner=$owner lumetra_args="--profile Demo --update db,program,pdv,nfe,nfse -log"
INI
cat >"$state/extra.json" <<JSON
{"lumetra_deb": "$deb", "lumetra_update_now": true, "lumetra_become": false,
 "lumetra_spread_seconds": 0, "lumetra_environment": {"LUMETRA_PAGE_PAUSE_MS": "0"}}
JSON
status=0
ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=0 ansible-playbook -i "$state/inventory.ini" \
  contrib/ansible/lumetra.yml -e "@$state/extra.json" >"$state/playbook.out" 2>&1 || status=$?
cat "$state/playbook.out"
[ "$status" -eq 0 ] || fail "ansible-playbook exited with $status"

grep -Eq '"localhost +0 +[0-9T:Z-]+ +1\.2\.5\.0>1\.2\.8\.0 +Atualiza' "$state/playbook.out" ||
  fail "no report row of a successful update"
[ "$("$folder/lumetra" --version)" = "$version" ] || fail "the program was not placed"
[ "$(stat -c %U "$folder/lumetra" "$folder/Quelmar.exe" | sort -u)" = "$owner" ] ||
  fail "the installation's files are not all $owner's"
grep -qx "User=$owner" "/etc/systemd/system/lumetra@$name.service.d/owner.conf" ||
  fail "the service does not run as $owner"
[ "$(systemctl is-enabled "lumetra@$name.timer")" = enabled ] || fail "the timer is not enabled"

# Played again, under --check and for real, without an update now: nothing changes.
for mode in --check --diff; do
  status=0
  ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=0 ansible-playbook -i "$state/inventory.ini" \
    contrib/ansible/lumetra.yml -e "@$state/extra.json" -e lumetra_update_now=false $mode \
    >"$state/again.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "ansible-playbook $mode exited with $status: $(tail -n 20 "$state/again.out")"
  grep -Eq '^localhost +: ok=[0-9]+ +changed=0 ' "$state/again.out" ||
    fail "a second play ($mode) changed something: $(grep -B2 -A2 'changed:' "$state/again.out")"
done
echo "ansible-test: passed"

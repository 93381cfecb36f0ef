#!/bin/sh
# install-deps.sh: installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already installed.
set -eu

packages="cmake g++ make git pkg-config googletest libgtest-dev
  zlib1g-dev libssl-dev openssl libcurl4-openssl-dev curl libmariadb-dev rapidjson-dev libcpp-httplib-dev
  mariadb-server mariadb-client
  clang libclang-rt-dev unzip zip libarchive-tools python3 hyperfine heaptrack"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; else sudo=""; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing

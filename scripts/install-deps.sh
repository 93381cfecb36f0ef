#!/bin/sh
# install-deps.sh: installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already installed.
set -eu

packages="cmake g++ make git pkg-config googletest libgtest-dev
  zlib1g-dev libdeflate-dev libssl-dev openssl libcurl4-openssl-dev curl libmariadb-dev rapidjson-dev libcpp-httplib-dev
  mariadb-server mariadb-client nginx
  libxcb1-dev libxcb-xtest0-dev xvfb qt6-base-dev fonts-dejavu-core fonts-liberation
  clang libclang-rt-dev unzip zip libarchive-tools python3 hyperfine heaptrack locales
  scdoc dpkg-dev man-db systemd prometheus ansible-core python3-apt lintian"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; else sudo=""; fi
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  # Only promtool is wanted from prometheus, and the tests start nginx on ports of their own:
  # neither service may start on installation.
  no_start=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    no_start=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$no_start" >/dev/null
    $sudo chmod 755 "$no_start"
  fi
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $missing
  if [ -n "$no_start" ]; then $sudo rm -f "$no_start"; fi
fi

# The configuration tests read and write dates and amounts in a Brazilian locale.
if ! locale -a | grep -qix 'pt_BR\.utf-\?8'; then
  $sudo localedef -i pt_BR -f UTF-8 pt_BR.UTF-8
fi

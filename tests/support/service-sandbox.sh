#!/bin/sh
# service-sandbox.sh UNIT DROPIN INSTANCE [VAR=VALUE...]: runs ExecStart= of an instance of a
# template service the way systemd runs it, as far as a machine without a running systemd can:
# as its User= and Group=, with NoNewPrivileges=, no capabilities, its UMask=, a clean
# environment (Environment= and the VAR=VALUE given), every mount read-only but /proc, /sys,
# /dev and the ReadWritePaths=, BindPaths= and StateDirectory= (ProtectSystem=strict), a private
# /tmp and /var/tmp (PrivateTmp=) and empty /home, /root and /run/user (ProtectHome=tmpfs); then
# ExecStopPost=, whose "+" runs it with full privileges. Settings come from UNIT and the drop-in
# DROPIN (which need not exist), specifiers filled in as systemd fills them. Exits with
# ExecStart's status. Not shown here: the system call filter, the address families, the
# namespace and kernel protections, and a BindPaths= below /home, which the empty /home hides.
# Needs root.
set -eu
[ $# -ge 3 ] || {
  echo "usage: service-sandbox.sh UNIT DROPIN INSTANCE [VAR=VALUE...]" >&2
  exit 64
}
unit=$1
dropin=$2
instance=$3
shift 3

# Every value of setting $1 in the unit and the drop-in, one per line, specifiers filled in:
# %i the instance, %I the instance unescaped, %S /var/lib.
unescaped=$(systemd-escape --unescape "$instance")
in_sed() { printf '%s' "$1" | sed 's/[\\|&]/\\&/g'; }
setting() {
  cat "$unit" "$dropin" 2>/dev/null | sed -n "s/^$1=//p" |
    sed "s|%I|$(in_sed "$unescaped")|g; s|%i|$(in_sed "$instance")|g; s|%S|/var/lib|g"
}

user=$(setting User | tail -n 1)
group=$(setting Group | tail -n 1)
user=${user:-root}
group=${group:-root}
umask_value=$(setting UMask | tail -n 1)
home=$(getent passwd "$user" | cut -d: -f6)

# The state folders, made as systemd makes them: owned by the user, with the mode asked.
writable=""
state_mode=$(setting StateDirectoryMode | tail -n 1)
for folder in $(setting StateDirectory); do
  install -d -o "$user" -g "$group" -m "${state_mode:-0755}" "/var/lib/$folder"
  writable="$writable /var/lib/$folder"
done
for path in $(setting ReadWritePaths) $(setting BindPaths); do
  path=${path#-}
  [ ! -e "$path" ] || writable="$writable $path"
done

environment="PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8"
environment="$environment HOME=${home:-/} USER=$user LOGNAME=$user"
for assignment in $(setting Environment); do environment="$environment $assignment"; done

status=0
# shellcheck disable=SC2046,SC2086
unshare --mount --propagation private sh -eu -c '
  writable=$1
  shift
  findmnt -rno TARGET | while read -r target; do
    case "$target" in
      /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;;
    esac
    mount -o remount,bind,ro "$target" 2>/dev/null || [ "$target" != / ]
  done
  for path in $writable; do
    mount --bind "$path" "$path"
    mount -o remount,bind,rw "$path"
  done
  for private in /tmp /var/tmp; do mount -t tmpfs -o mode=1777 tmpfs "$private"; done
  for hidden in /home /root /run/user; do
    [ ! -d "$hidden" ] || mount -t tmpfs -o mode=0755 tmpfs "$hidden"
  done
  exec "$@"
' sh "$writable" \
  setpriv --reuid="$user" --regid="$group" --init-groups --no-new-privs --bounding-set=-all \
  --inh-caps=-all -- env -i $environment "$@" \
  sh -c 'umask "$1"; shift; cd /; exec "$@"' sh "${umask_value:-0022}" \
  $(setting ExecStart | tail -n 1) || status=$?

post=$(setting ExecStopPost | tail -n 1)
if [ -n "$post" ]; then
  # shellcheck disable=SC2086
  env -i $environment "$@" EXIT_STATUS="$status" ${post#+} || true
fi
exit "$status"

#!/usr/bin/env bash
# Installs, removes and purges the package that `make package` built, on this
# machine: the user and group `corvane` are made, the units are in place and
# accepted, `dpkg -r` keeps the service's journals and logs, `dpkg -P` removes
# them and keeps the user and /etc/corvane. It changes the machine (run it as
# root, by hand, on a machine that may be changed; CI does not); at the end it
# removes what it made itself.
set -euo pipefail
build=${1:-build}
deb=$(ls "$build"/corvane_*.deb | head -1)

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

[ "$(id -u)" = 0 ] || fail "run as root: it installs the package"
dpkg -s corvane > /dev/null 2>&1 && fail "corvane is installed already"
[ -e /etc/corvane ] && fail "/etc/corvane exists already"
user_was_there=no
getent passwd corvane > /dev/null && user_was_there=yes

step "dpkg -i $deb"
dpkg -i "$deb"
getent passwd corvane
getent passwd corvane | grep -qx 'corvane:x:[0-9]*:[0-9]*:[^:]*:/var/lib/corvane:/usr/sbin/nologin' \
  || fail "the user corvane has not the service's home and no login"
getent group corvane
test -f /usr/lib/systemd/system/corvane@.service || fail "no system unit"
test -f /usr/lib/systemd/user/corvane@.service || fail "no user unit"
test -f /usr/lib/sysusers.d/corvane.conf || fail "no sysusers.d file"
systemd-analyze verify corvane@Check.service
echo "The installed system unit is accepted."

# No systemd runs here to start the unit: the folders that its
# StateDirectory= and LogsDirectory= make, with their modes, and files the
# service writes there.
service_folders() {
  install -d -m 0755 /var/lib/corvane /var/log/corvane
  install -d -o corvane -g corvane -m 0750 /var/lib/corvane/Check
  install -d -o corvane -g corvane -m 0700 /var/log/corvane/Check
  setpriv --reuid=corvane --regid=corvane --init-groups --inh-caps=-all \
    sh -c 'umask 0077 && echo state > /var/lib/corvane/Check/journal && echo log > /var/log/corvane/Check/TuqLog.txt'
  ls -ld /var/lib/corvane/Check /var/log/corvane/Check
}
purged() {
  test ! -e /var/lib/corvane || fail "purge left /var/lib/corvane"
  test ! -e /var/log/corvane || fail "purge left /var/log/corvane"
  test -f /etc/corvane/Corvane.reg || fail "purge took the administrator's settings"
  getent passwd corvane > /dev/null || fail "purge took the user"
  dpkg -s corvane > /dev/null 2>&1 && fail "the package is still known to dpkg"
  echo "Purged; the user and /etc/corvane stay."
}

step "The service's folders, as systemd makes them at the start, and the administrator's settings"
service_folders
install -D -m 0640 -g corvane /usr/share/doc/corvane/Corvane.reg.example /etc/corvane/Corvane.reg
ls -l /etc/corvane/Corvane.reg

step "dpkg -r corvane"
dpkg -r corvane
test ! -e /usr/bin/corvane || fail "the program stayed"
test ! -e /usr/lib/systemd/system/corvane@.service || fail "the system unit stayed"
test -f /var/lib/corvane/Check/journal || fail "remove took the journal"
test -f /var/log/corvane/Check/TuqLog.txt || fail "remove took the logs"
getent passwd corvane > /dev/null || fail "remove took the user"
echo "Removed; the journal, the logs and the user stay."

step "dpkg -P corvane, after the removal"
dpkg -P corvane
purged

step "dpkg -i again: the user is found, not made twice"
uid=$(id -u corvane)
dpkg -i "$deb"
[ "$(getent passwd corvane | wc -l)" = 1 ] && [ "$(id -u corvane)" = "$uid" ] || fail "the user was made again"
service_folders

step "dpkg -P corvane, installed"
dpkg -P corvane
purged

step "Removing what this check made"
rm -r /etc/corvane
if [ "$user_was_there" = no ]; then
  userdel corvane
  getent group corvane > /dev/null && groupdel corvane
fi
echo "The package installs, removes and purges cleanly."

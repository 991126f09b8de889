#!/usr/bin/env bash
# Checks the Debian package that `make package` built in the build folder:
# what it holds, that its programs run, that its desktop entries, units,
# sysusers.d file and manual pages are accepted by their own tools, and that
# the system unit's exposure is at most 2.0.
set -euo pipefail
build=${1:-build}
deb=$(ls "$build"/corvane_*.deb | head -1)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

echo "Package: $deb"
dpkg-deb --info "$deb" | grep -E "Package|Version|Depends"
dpkg-deb --contents "$deb"
dpkg-deb --extract "$deb" "$root"

"$root/usr/bin/corvane" --version
"$root/usr/bin/tuq-switch-sim" --version
"$root/usr/bin/pharmacy-sim" --version
test -s "$root/usr/share/icons/hicolor/scalable/apps/corvane.svg"
# The example settings read as a configuration.
CORVANE_SETTINGS="$root/usr/share/doc/corvane/Corvane.reg.example" \
  "$root/usr/bin/corvane" /config Socket --print-settings | grep -q '"DataSourceType"="SocketPort"'
test -s "$root/usr/share/doc/corvane/settings.md"
desktop-file-validate "$root/usr/share/applications/corvane.desktop"
desktop-file-validate "$root/etc/xdg/autostart/corvane.desktop"
for page in "$root"/usr/share/man/man1/*.1; do
  man -l "$page" > /dev/null
done
test -s "$root/usr/share/doc/corvane/dial-up.conf"
test -s "$root/usr/share/doc/corvane/dial-up-user.conf"

if command -v systemd-sysusers > /dev/null; then
  # The user and group the sysusers.d file makes, in an empty root.
  sysroot="$root/sysusers-root"
  mkdir -p "$sysroot/etc"
  systemd-sysusers --root="$sysroot" "$root/usr/lib/sysusers.d/corvane.conf" 2> /dev/null
  grep -x 'corvane:x:[0-9]*:[0-9]*:[^:]*:/var/lib/corvane:/usr/sbin/nologin' "$sysroot/etc/passwd"
  grep -q '^corvane:x:' "$sysroot/etc/group"
fi

# An instance of the user or system template, pointing at the unpacked
# program and pages.
instance() { echo "$root/$1-corvane@check.service"; }
verify_unit() {  # user or system
  sed "s#/usr/bin/corvane#$root/usr/bin/corvane#" "$root/usr/lib/systemd/$1/corvane@.service" > "$(instance "$1")"
  MANPATH="$root/usr/share/man" systemd-analyze verify "$(instance "$1")"
}
if command -v systemd-analyze > /dev/null; then
  verify_unit user
  verify_unit system
  # The system unit's exposure, systemd's measure from 0 to 10: at most 2.0.
  if ! systemd-analyze security --offline=yes --threshold=20 "$(instance system)" | grep -v '✓'; then
    echo "The system unit's exposure is above 2.0." >&2
    exit 1
  fi
fi
echo "The package is sound."

#!/usr/bin/env bash
# Builds the Debian packages the way `dpkg-buildpackage -b -us -uc` does in the
# top folder, but from a copy of the work tree in build/debian (dpkg puts its
# results beside the source folder), and fails on any lintian error or
# warning. Then checks the units of zq-proxy and zq-services from the
# packages, where systemd-analyze is there: `verify` must have nothing to
# say, and the offline security exposure must be 2.5 or better.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/debian
rm -rf "$out"
mkdir -p "$out/src"

echo "== Debian packages"
git ls-files -co --exclude-standard | while IFS= read -r f; do [ -e "$f" ] && printf '%s\n' "$f"; done |
  tar -cf - -T - | tar -xf - -C "$out/src"
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" \
      dpkg-buildpackage -b -us -uc >../build.log 2>&1); then
  tail -40 "$out/build.log"
  echo "dpkg-buildpackage failed (see $out/build.log)" >&2
  exit 1
fi
ls "$out"/*.deb

echo "== lintian"
lintian --fail-on error,warning "$out"/*.changes 2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no errors, no warnings"

if ! command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze not found: units not checked"
  exit 0
fi
echo "== the units of zq-proxy and zq-services"
root=$out/root
units=$out/units
mkdir -p "$root" "$units"
dpkg-deb -x "$out"/zq-proxy_*.deb "$root"
dpkg-deb -x "$out"/zq-services_*.deb "$root"
all=(zq-proxy.service zq-proxy@.service zq-configd.service zq-watchd.service)
# verify wants the programs the units start to exist: point them at the
# unpacked daemons. A template is checked through an instance of it.
for unit in "${all[@]}"; do
  sed "s|/usr/sbin/|$PWD/$root/usr/sbin/|" "$root/lib/systemd/system/$unit" >"$units/$unit"
done
ln -s zq-proxy@.service "$units/zq-proxy@check.service"
said=$(cd "$units" && systemd-analyze verify --man=no ./zq-proxy.service ./zq-proxy@check.service \
  ./zq-configd.service ./zq-watchd.service 2>&1) || true
if [ -n "$said" ]; then
  echo "$said" >&2
  echo "systemd-analyze verify found faults in the units" >&2
  exit 1
fi
echo "systemd-analyze verify: no remarks"
for unit in "${all[@]}"; do
  systemd-analyze security --offline=yes --threshold=25 "$root/lib/systemd/system/$unit" 2>&1 | grep 'Overall exposure' ||
    { echo "$unit: exposure above 2.5" >&2; exit 1; }
done

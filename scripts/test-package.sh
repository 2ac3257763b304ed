#!/usr/bin/env bash
# Builds the Debian package from a build tree, lints it, installs it on this machine with apt, checks
# what it put where, starts the installed client once, and purges it, checking that none of its files
# are left. Root (it installs a package). Usage: scripts/test-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/default}

fail() { echo "test-package.sh: $*" >&2; exit 1; }

# A package left by an earlier run that stopped half-way is purged first.
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'ok installed'; then
  apt-get purge -y -qq velmora >/dev/null
fi

rm -f "$build"/velmora_*.deb
cmake --build "$build" --target package
debs=("$build"/velmora_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $build"
deb=$(realpath "${debs[0]}")
echo "package: $deb"

# Lint: errors fail; warnings are shown. A native, unsigned package built without dpkg-buildpackage has
# no source side to check.
lintian --fail-on error --tag-display-limit 0 "$deb"

# The entry, the metadata and the unit, as the installed files will be read.
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/net.velmora.client.desktop"
appstreamcli validate --no-net --pedantic "$tmp/root/usr/share/metainfo/net.velmora.client.metainfo.xml"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
expected=(
  /usr/bin/velmora
  /usr/sbin/velmora-tunneld
  /usr/lib/systemd/system/velmora-tunneld.service
  /usr/share/applications/net.velmora.client.desktop
  /usr/share/metainfo/net.velmora.client.metainfo.xml
  /usr/share/icons/hicolor/48x48/apps/velmora.png
  /usr/share/icons/hicolor/scalable/apps/velmora.svg
  /usr/share/icons/hicolor/scalable/status/velmora-connected.svg
  /usr/share/doc/velmora/copyright
)
for f in "${expected[@]}"; do [ -f "$f" ] || fail "$f is not installed"; done
getent group velmora >/dev/null || fail "the velmora group was not created"
grep -qx 'ExecStart=/usr/sbin/velmora-tunneld .*' /usr/lib/systemd/system/velmora-tunneld.service ||
  fail "the unit does not start the installed service"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/velmora-tunneld.service
fi
/usr/sbin/velmora-tunneld --help >/dev/null 2>&1 || true

# The installed client starts: its first screen's state runs (it reports the network's connection
# kinds), then it is ended. A fresh user, no display, no secret service: start-up must still get there.
home="$tmp/home"
mkdir -p "$home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
HOME="$home" XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=offscreen QT_MESSAGE_PATTERN='%{category}: %{message}' \
  /usr/bin/velmora >"$tmp/client.log" 2>&1 &
client=$!
started=0
for _ in $(seq 300); do
  if grep -q '^log: \[' "$tmp/client.log"; then started=1; break; fi
  kill -0 "$client" 2>/dev/null || break
  sleep 0.1
done
kill "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
((started)) || { cat "$tmp/client.log" >&2; fail "the installed client did not start"; }

apt-get purge -y -qq velmora >/dev/null
for f in "${expected[@]}"; do [ ! -e "$f" ] || fail "$f is left after purge"; done
[ ! -e /var/lib/velmora-tunneld ] || fail "the service's state is left after purge"
getent group velmora >/dev/null || fail "the velmora group went with the package"
echo "test-package.sh: package built, linted, installed, started and purged"

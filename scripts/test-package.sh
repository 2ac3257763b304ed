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

# The block across the package's life, in the lab's client namespace (where `ip netns exec` gives the
# service and the maintainer scripts a resolver file of their own): the installed service, run as its
# unit runs it, with a tunnel wanted and up. An upgrade (the same package installed again, then the
# restart its postinst makes where systemd runs, done here by hand: SIGTERM, then the same command) keeps
# the block; a removal with the service killed first lifts it and leaves nothing behind, the resolver
# file's original in place.
if ip netns list >/dev/null 2>&1; then
  lab_dir=/run/velmora-lab-tests/package
  rm -rf "$lab_dir"
  mkdir -p "$lab_dir"
  lab() { VELMORA_LAB_DIR=$lab_dir/lab VELMORA_LAB_UPLINK=1 bash lab/netns.sh "$@"; }
  trap 'lab down >/dev/null 2>&1 || true; rm -rf -- "$tmp" "$lab_dir"' EXIT # its processes too
  lab up > "$lab_dir/up.txt"
  server_key=$(sed -n 's/^LAB_SERVER_PUBLIC_KEY=//p' "$lab_dir/up.txt")
  client_key=$(cat "$(sed -n 's/^LAB_CLIENT_PRIVATE_KEY_FILE=//p' "$lab_dir/up.txt")")
  lab_resolv=$(cat /etc/netns/velmora-cli/resolv.conf)
  socket=/run/velmora/tunneld.sock
  in_client() { ip netns exec velmora-cli "$@"; }
  service=
  start_service() {
    ip netns exec velmora-cli /usr/sbin/velmora-tunneld --socket "$socket" --group velmora \
      --resolver-backup /var/lib/velmora-tunneld/resolv.conf.orig >>"$tmp/tunneld.log" 2>&1 &
    service=$!
    for _ in $(seq 100); do ask stage >/dev/null 2>&1 && return 0; sleep 0.1; done
    cat "$tmp/tunneld.log" >&2
    fail "the installed service did not answer"
  }
  # ask OP: the stage in the service's answer; fails when it refused. A start carries the lab's tunnel,
  # composed as the client composes it.
  ask() {
    python3 - "$socket" "$1" "$client_key" "$server_key" <<'PY'
import json, socket, sys
path, op, private, public = sys.argv[1:5]
request = {"id": 1, "op": op}
if op == "start":
    pad = " " * 10
    lines = ["[Interface]", pad + "PrivateKey = " + private, pad + "Address = 10.0.0.2/32",
             pad + "DNS = 10.0.0.1", pad + "MTU = 1320", "", pad + "[Peer]", pad + "PublicKey = " + public,
             pad + "AllowedIPs = 0.0.0.0/0", pad + "Endpoint = 172.31.254.1:51820", pad]
    request.update(server="172.31.254.1", config="\n".join(lines), provider="org.velmora.lab")
s = socket.socket(socket.AF_UNIX)
s.settimeout(40)
s.connect(path)
s.sendall((json.dumps(request) + "\n").encode())
pending = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        sys.exit(3)
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        answer = json.loads(line)
        if answer.get("id") == 1:
            print(answer.get("stage", ""))
            sys.exit(0 if answer.get("ok") else 1)
PY
  }
  # Whole outputs, not pipes into grep -q: with pipefail, a writer cut short by grep's early exit would
  # fail the test.
  blocked() { [[ $(in_client nft list table inet velmora 2>/dev/null) == *"policy drop"* ]]; }
  reaches_web() { in_client curl -s -m 1 -o /dev/null http://198.18.0.80/; }
  end_service() { kill "-$1" "$service"; wait "$service" 2>/dev/null || true; }

  start_service
  ask start >/dev/null || fail "the installed service did not start the tunnel"
  for _ in $(seq 100); do in_client ping -c 1 -W 1 10.0.0.1 >/dev/null 2>&1 && break; done
  in_client ping -c 1 -W 1 10.0.0.1 >/dev/null || fail "no reply through the tunnel"
  [ "$(in_client head -n 1 /etc/resolv.conf)" != "$(head -n 1 <<<"$lab_resolv")" ] ||
    fail "the service did not set the tunnel's DNS"

  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" >/dev/null
  blocked || fail "reinstalling the package lifted the block"
  end_service TERM
  blocked || { cat "$tmp/tunneld.log" >&2; fail "the service's orderly end lifted the block of a wanted tunnel"; }
  ! reaches_web || fail "traffic left outside the tunnel after the service ended"
  start_service
  [ "$(ask stage)" = no_connection ] || fail "the restarted service does not say the tunnel is wanted"
  blocked && ! reaches_web || fail "the restarted service does not hold the block"
  ask start >/dev/null || fail "the restarted service did not start the tunnel again"

  end_service KILL
  in_client env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velmora >/dev/null
  ! blocked || fail "the removal left the block"
  [[ $(in_client ip rule show) != *fwmark* ]] || fail "the removal left the routing rules"
  ! in_client ip link show my_wg_vpn >/dev/null 2>&1 || fail "the removal left the interface"
  [ "$(cat /etc/netns/velmora-cli/resolv.conf)" = "$lab_resolv" ] ||
    fail "the removal did not put the resolver file's original back"
  [ ! -e /var/lib/velmora-tunneld/resolv.conf.orig ] || fail "the resolver file's copy is left after removal"
  [ ! -e /run/velmora ] || fail "/run/velmora is left after removal: $(ls -A /run/velmora)"
  reaches_web || fail "no traffic leaves after the removal"
  lab down >/dev/null
  echo "test-package.sh: an upgrade kept the block; the removal after a killed service lifted it"
else
  echo "test-package.sh: no network namespaces here; the block's rows are skipped" >&2
fi

apt-get purge -y -qq velmora >/dev/null
for f in "${expected[@]}"; do [ ! -e "$f" ] || fail "$f is left after purge"; done
[ ! -e /var/lib/velmora-tunneld ] || fail "the service's state is left after purge"
getent group velmora >/dev/null || fail "the velmora group went with the package"
echo "test-package.sh: package built, linted, installed, started and purged"

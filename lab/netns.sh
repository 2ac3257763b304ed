#!/usr/bin/env bash
# The local tunnel lab: two network namespaces joined by a veth pair, with a WireGuard exit server in
# one of them. Nothing here touches the machine's own namespace beyond creating the two namespaces.
#
#   lab/netns.sh up     create (or re-create) the lab and print its keys
#   lab/netns.sh down   remove everything the lab created
#   lab/netns.sh env    print the lab's values again
#
# Environment:
#   VELMORA_LAB_DIR         where keys, the server's PID and its log live (default /run/velmora-lab)
#   VELMORA_LAB_PORT        the exit server's UDP listen port (default 51820)
#   VELMORA_LAB_CLIENT_PUB  the client public key the server accepts (default: a key pair is generated
#                           and its private half written to $VELMORA_LAB_DIR/client.key)
#   VELMORA_LAB_ALSO_PORT   a second UDP port the exit answers on (redirected to the listen port inside
#                           velmora-srv); unset: only the listen port
#   VELMORA_LAB_UPLINK=1    the client reaches the exit through a third namespace, velmora-net, that
#                           stands for the local network and the internet (see below)
#
# Layout:
#   velmora-cli  vm-cli 172.31.254.2/30, no default route               (the client and its daemon)
#   velmora-srv  vm-srv 172.31.254.1/30, velsrv0 10.0.0.1/24              (the WireGuard exit)
# Without a default route in velmora-cli, 10.0.0.1 answers only through the tunnel.
#
# With VELMORA_LAB_UPLINK=1 the client has a real uplink instead of the direct link:
#   velmora-cli  vm-up 192.168.77.2/24 fd77::2/64, default routes via .1 and fd77::1; its own
#                resolv.conf (/etc/netns/velmora-cli/resolv.conf) names 192.168.77.1
#   velmora-net  vm-lan 192.168.77.1/24 192.168.78.1/24 fd77::1/64 fd78::1/64 (the local networks),
#                vm-exit 172.31.254.2/30 towards the exit; it forwards IPv4 between the two; DNS on
#                the local networks (web.lab), a web server on 198.18.0.80 and fd18::80, port 80
#   velmora-srv  vm-srv 172.31.254.1/30, routes 192.168.0.0/16 back through velmora-net
#   velmora-dn   vm-host 192.168.90.2/24 fd90::2/64, default routes via the client (vm-dn 192.168.90.1,
#                fd90::1), which forwards for it: a virtual machine or container behind the client
# None of them is joined to the machine's own network.
# The server interface is not called my_wg_vpn: wireguard-go's control sockets share one directory
# across namespaces, and that name belongs to the client's daemon.
set -euo pipefail
# shellcheck source=common.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/common.sh"

SRV=velmora-srv
CLI=velmora-cli
NET=velmora-net
DN=velmora-dn
uplink=${VELMORA_LAB_UPLINK:-}
NETNS_RESOLV=/etc/netns/$CLI/resolv.conf
RESOLV_MARK="# velmora lab"
# Ours too: what the tunnel service writes there while a tunnel is up (left by a killed service).
RESOLV_TUNNEL="# written by velmora-tunneld while the tunnel is up; put back when it goes down"
SRV_IF=velsrv0
SRV_ADDR=172.31.254.1
CLI_ADDR=172.31.254.2
TUN_ADDR=10.0.0.1/24
dir=${VELMORA_LAB_DIR:-/run/velmora-lab}
port=${VELMORA_LAB_PORT:-51820}
also_port=${VELMORA_LAB_ALSO_PORT:-}
IP=$(command -v ip)

die() { echo "netns.sh: $*" >&2; exit 1; }

print_env() {
  echo "LAB_SERVER_ENDPOINT=$SRV_ADDR:$(cat "$dir/port")"
  echo "LAB_SERVER_PUBLIC_KEY=$(cat "$dir/server.pub")"
  [ -f "$dir/client.key" ] && echo "LAB_CLIENT_PRIVATE_KEY_FILE=$dir/client.key"
  echo "LAB_CLIENT_PUBLIC_KEY=$(cat "$dir/client.pub")"
  echo "LAB_CLIENT_NAMESPACE=$CLI"
  echo "LAB_PROBE_TARGET=${TUN_ADDR%/*}"
}

# Ends every process that runs inside our namespaces (the exit server, a daemon a test left behind).
stop_namespace_processes() {
  local ns pids
  for ns in "$SRV" "$CLI" "$NET" "$DN"; do
    [ -e "/run/netns/$ns" ] || continue
    pids=$("$IP" netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] || continue
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 50); do
      pids=$("$IP" netns pids "$ns" 2>/dev/null || true)
      [ -n "$pids" ] || break
      sleep 0.05
    done
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  done
}

# Every file the lab writes into its directory. Only these are ever deleted, by name: the directory
# comes from the environment and may hold anything else.
LAB_FILES=(port server.key server.pub client.key client.pub server.pid server.log net-dns.pid web.log)

# The directory must be ours: a real directory (not a link), owned by us, writable by no one else.
# Otherwise another user could plant links there and have root write or delete through them.

down() {
  stop_namespace_processes
  "$IP" netns del "$SRV" 2>/dev/null || true
  "$IP" netns del "$CLI" 2>/dev/null || true
  "$IP" netns del "$NET" 2>/dev/null || true
  "$IP" netns del "$DN" 2>/dev/null || true
  # The client namespace's resolver file, only when it is the one we wrote.
  if [ -f "$NETNS_RESOLV" ] && [ ! -L "$NETNS_RESOLV" ] && head -n 1 "$NETNS_RESOLV" | grep -qxF -e "$RESOLV_MARK" -e "$RESOLV_TUNNEL"; then
    rm -f -- "$NETNS_RESOLV"
    rmdir -- "/etc/netns/$CLI" 2>/dev/null || true
  fi
  # wireguard-go leaves its control socket behind when killed.
  rm -f "/var/run/wireguard/$SRV_IF.sock"
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  dir_safe "$dir" || die "$dir is not a directory owned by $(id -un) and closed to others; left alone"
  local f
  for f in "${LAB_FILES[@]}"; do rm -f -- "$dir/$f"; done
  # Removed only when nothing but our files was in it.
  rmdir -- "$dir" 2>/dev/null || true
}

# The uplink: the local network and the internet in one namespace between the client and the exit.
up_network() {
  command -v dnsmasq >/dev/null || die "dnsmasq not installed"
  [ -x /usr/bin/python3 ] || die "python3 not installed"
  [ -e "$NETNS_RESOLV" ] && ! head -n 1 "$NETNS_RESOLV" | grep -qxF -e "$RESOLV_MARK" -e "$RESOLV_TUNNEL" &&
    die "$NETNS_RESOLV exists and is not ours; left alone"
  "$IP" netns add "$NET"
  "$IP" -n "$NET" link set lo up
  "$IP" -n "$SRV" link add vm-srv type veth peer name vm-exit netns "$NET"
  "$IP" -n "$SRV" address add "$SRV_ADDR/30" dev vm-srv
  "$IP" -n "$NET" address add "$CLI_ADDR/30" dev vm-exit
  "$IP" -n "$SRV" link set vm-srv up
  "$IP" -n "$NET" link set vm-exit up
  "$IP" -n "$SRV" route add 192.168.0.0/16 via "$CLI_ADDR"

  "$IP" -n "$CLI" link add vm-up type veth peer name vm-lan netns "$NET"
  local a
  for a in 192.168.77.1/24 192.168.78.1/24; do "$IP" -n "$NET" address add "$a" dev vm-lan; done
  for a in fd77::1/64 fd78::1/64; do "$IP" -n "$NET" address add "$a" dev vm-lan nodad; done
  "$IP" -n "$CLI" address add 192.168.77.2/24 dev vm-up
  "$IP" -n "$CLI" address add fd77::2/64 dev vm-up nodad
  "$IP" -n "$NET" link set vm-lan up
  "$IP" -n "$CLI" link set vm-up up
  "$IP" -n "$CLI" route add default via 192.168.77.1
  "$IP" -n "$CLI" -6 route add default via fd77::1
  "$IP" netns exec "$NET" sysctl -qw net.ipv4.ip_forward=1
  # "The internet": one web server on both families, and a resolver on the local networks.
  "$IP" -n "$NET" address add 198.18.0.80/32 dev lo
  "$IP" -n "$NET" address add fd18::80/128 dev lo
  "$IP" netns exec "$NET" dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
    --listen-address=192.168.77.1 --listen-address=192.168.78.1 --except-interface=lo \
    --address=/web.lab/198.18.0.80 --address=/web.lab/fd18::80 --pid-file="$dir/net-dns.pid"
  (cd / && exec "$IP" netns exec "$NET" /usr/bin/python3 -m http.server --bind :: 80 \
    </dev/null >"$dir/web.log" 2>&1) &
  # A namespace behind the client, which routes for it.
  "$IP" netns add "$DN"
  "$IP" -n "$DN" link set lo up
  "$IP" -n "$CLI" link add vm-dn type veth peer name vm-host netns "$DN"
  "$IP" -n "$CLI" address add 192.168.90.1/24 dev vm-dn
  "$IP" -n "$CLI" address add fd90::1/64 dev vm-dn nodad
  "$IP" -n "$DN" address add 192.168.90.2/24 dev vm-host
  "$IP" -n "$DN" address add fd90::2/64 dev vm-host nodad
  "$IP" -n "$CLI" link set vm-dn up
  "$IP" -n "$DN" link set vm-host up
  "$IP" -n "$DN" route add default via 192.168.90.1
  "$IP" -n "$DN" -6 route add default via fd90::1
  "$IP" netns exec "$CLI" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
  mkdir -p "/etc/netns/$CLI"
  printf '%s\nnameserver 192.168.77.1\n' "$RESOLV_MARK" > "$NETNS_RESOLV"
  for _ in $(seq 100); do
    "$IP" netns exec "$NET" bash -c 'exec 3<>/dev/tcp/198.18.0.80/80' 2>/dev/null && break
    sleep 0.05
  done
}

up() {
  [ "$(id -u)" -eq 0 ] || die "must run as root"
  command -v wireguard-go >/dev/null || die "wireguard-go not installed"
  command -v wg >/dev/null || die "wireguard-tools not installed"
  [[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || die "bad VELMORA_LAB_PORT"
  if [ -n "$also_port" ]; then
    [[ $also_port =~ ^[0-9]+$ ]] && ((also_port >= 1 && also_port <= 65535 && also_port != port)) ||
      die "bad VELMORA_LAB_ALSO_PORT"
    command -v iptables >/dev/null || die "iptables not installed"
  fi
  down

  # shellcheck disable=SC2174 # the mode matters for the lab's own directory, the last one
  [ -e "$dir" ] || [ -L "$dir" ] || mkdir -p -m 0700 -- "$dir"
  dir_safe "$dir" || die "$dir is not a directory owned by root and closed to others"
  echo "$port" > "$dir/port"
  (umask 077 && wg genkey > "$dir/server.key")
  wg pubkey < "$dir/server.key" > "$dir/server.pub"
  if [ -n "${VELMORA_LAB_CLIENT_PUB:-}" ]; then
    echo "$VELMORA_LAB_CLIENT_PUB" > "$dir/client.pub"
  else
    (umask 077 && wg genkey > "$dir/client.key")
    wg pubkey < "$dir/client.key" > "$dir/client.pub"
  fi

  "$IP" netns add "$SRV"
  "$IP" netns add "$CLI"
  "$IP" -n "$SRV" link set lo up
  "$IP" -n "$CLI" link set lo up
  if [ -n "$uplink" ]; then
    up_network
  else
    # Created inside the client namespace so no interface ever appears in the machine's own.
    "$IP" -n "$CLI" link add vm-cli type veth peer name vm-srv netns "$SRV"
    "$IP" -n "$SRV" address add "$SRV_ADDR/30" dev vm-srv
    "$IP" -n "$CLI" address add "$CLI_ADDR/30" dev vm-cli
    "$IP" -n "$SRV" link set vm-srv up
    "$IP" -n "$CLI" link set vm-cli up
  fi

  rm -f "/var/run/wireguard/$SRV_IF.sock"
  WG_PROCESS_FOREGROUND=1 "$IP" netns exec "$SRV" wireguard-go "$SRV_IF" </dev/null >"$dir/server.log" 2>&1 &
  echo $! > "$dir/server.pid"
  for _ in $(seq 100); do
    [ -S "/var/run/wireguard/$SRV_IF.sock" ] && "$IP" netns exec "$SRV" wg show "$SRV_IF" >/dev/null 2>&1 && break
    sleep 0.02
  done
  "$IP" netns exec "$SRV" wg set "$SRV_IF" private-key "$dir/server.key" listen-port "$port" \
    peer "$(cat "$dir/client.pub")" allowed-ips 10.0.0.0/24
  "$IP" -n "$SRV" address add "$TUN_ADDR" dev "$SRV_IF"
  "$IP" -n "$SRV" link set "$SRV_IF" up
  if [ -n "$also_port" ]; then
    # Inside the server's namespace only; connection tracking answers from the port that was asked.
    "$IP" netns exec "$SRV" iptables -t nat -A PREROUTING -i vm-srv -p udp --dport "$also_port" \
      -j REDIRECT --to-ports "$port"
  fi
  print_env
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  env) print_env ;;
  *) echo "usage: $0 up|down|env" >&2; exit 2 ;;
esac

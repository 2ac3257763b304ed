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
#
# Layout:
#   velmora-cli  vm-cli 172.31.254.2/30, no default route               (the client and its daemon)
#   velmora-srv  vm-srv 172.31.254.1/30, velsrv0 10.0.0.1/24              (the WireGuard exit)
# Without a default route in velmora-cli, 10.0.0.1 answers only through the tunnel.
# The server interface is not called my_wg_vpn: wireguard-go's control sockets share one directory
# across namespaces, and that name belongs to the client's daemon.
set -euo pipefail

SRV=velmora-srv
CLI=velmora-cli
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
  for ns in "$SRV" "$CLI"; do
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
LAB_FILES=(port server.key server.pub client.key client.pub server.pid server.log)

# The directory must be ours: a real directory (not a link), owned by us, writable by no one else.
# Otherwise another user could plant links there and have root write or delete through them.
lab_dir_safe() {
  [ -d "$dir" ] && [ ! -L "$dir" ] || return 1
  local owner mode
  read -r owner mode < <(stat -c '%u %a' -- "$dir")
  [ "$owner" = "$(id -u)" ] && (( (8#$mode & 8#022) == 0 ))
}

down() {
  stop_namespace_processes
  "$IP" netns del "$SRV" 2>/dev/null || true
  "$IP" netns del "$CLI" 2>/dev/null || true
  # wireguard-go leaves its control socket behind when killed.
  rm -f "/var/run/wireguard/$SRV_IF.sock"
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  lab_dir_safe || die "$dir is not a directory owned by $(id -un) and closed to others; left alone"
  local f
  for f in "${LAB_FILES[@]}"; do rm -f -- "$dir/$f"; done
  # Removed only when nothing but our files was in it.
  rmdir -- "$dir" 2>/dev/null || true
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
  lab_dir_safe || die "$dir is not a directory owned by root and closed to others"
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
  # Created inside the client namespace so no interface ever appears in the machine's own.
  "$IP" -n "$CLI" link add vm-cli type veth peer name vm-srv netns "$SRV"
  "$IP" -n "$SRV" address add "$SRV_ADDR/30" dev vm-srv
  "$IP" -n "$CLI" address add "$CLI_ADDR/30" dev vm-cli
  "$IP" -n "$SRV" link set vm-srv up
  "$IP" -n "$CLI" link set vm-cli up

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

#!/usr/bin/env bash
# The whole service on this machine, inside network namespaces of its own (root):
#
#   velmora-srv  the WireGuard exit (10.0.0.1, UDP 3075 and 443), a DNS resolver at 10.0.0.1 (dnsmasq)
#                and velmora-backend on https://172.31.254.1:8443 (API and website)
#   velmora-cli  velmora-tunneld; the client runs here too (lab/lab.sh exec CMD...)
#
# Neither namespace is joined to the machine's own network: no route, NAT or bridge leads out, so the
# handshakes towards the catalogue's unreachable entries (documentation address ranges) end inside.
#
#   lab/lab.sh up          (re)create the lab; prints where everything is, writes lab.env
#   lab/lab.sh down        stop every process of the lab and remove its namespaces and files (the CA
#                          stays, so a client built against it keeps working on the next run)
#   lab/lab.sh exec CMD    run CMD in the client namespace
#   lab/lab.sh ca          make the CA if missing and print its file
#   lab/lab.sh host        print the backend's address and port
#   lab/lab.sh crash-tunneld  SIGKILL the tunnel service and start it again, as its unit would
#
# Environment:
#   VELMORA_LAB_STATE    the lab's folder (default /run/velmora-lab)
#   VELMORA_BACKEND      the velmora-backend executable (up)
#   VELMORA_TUNNELD      the velmora-tunneld executable (up, crash-tunneld)
#   VELMORA_LAB_SOCKET   the tunnel service's socket (default /run/velmora/tunneld.sock, where the
#                        client looks for it)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"
state=${VELMORA_LAB_STATE:-/run/velmora-lab}
socket=${VELMORA_LAB_SOCKET:-/run/velmora/tunneld.sock}
SRV=velmora-srv
CLI=velmora-cli
HOST=172.31.254.1
API_PORT=8443
EXIT_PORT=3075
IP=$(command -v ip)

die() { echo "lab.sh: $*" >&2; exit 1; }

# What this script writes into the state folder besides netns.sh's own files; only these are deleted.
LAB_FILES=(backend.db backend.db-wal backend.db-shm backend.log tunneld.log dnsmasq.log dnsmasq.pid
  catalogue.json lab.env tls.pem tls.key tls.csr)

# The folder must be a real directory owned by root and closed to others (netns.sh checks the same).

down() {
  VELMORA_LAB_DIR=$state bash "$here/netns.sh" down
  # The service removes its socket when it ends; one a crash left behind goes here.
  if [ -S "$socket" ]; then rm -f -- "$socket"; fi
  [ -e "$state" ] || return 0
  dir_safe "$state" || die "$state is not a directory owned by $(id -un) and closed to others; left alone"
  local f
  for f in "${LAB_FILES[@]}"; do rm -f -- "$state/$f"; done
  if [ -d "$state/outbox" ]; then
    find "$state/outbox" -maxdepth 1 -type f -name "*.eml" -delete
    rmdir -- "$state/outbox" 2>/dev/null || true
  fi
  rmdir -- "$state" 2>/dev/null || true
}

# The state folder, made if missing; refused unless it is safe.
make_state() {
  [ -e "$state" ] || [ -L "$state" ] || mkdir -p -m 0700 -- "$state"
  dir_safe "$state" || die "$state is not a directory owned by root and closed to others"
}

# The lab's certificate authority, kept across runs: a client built to trust it keeps working.
make_ca() {
  local ca=$state/ca
  if ! openssl x509 -in "$ca/ca.pem" -noout -checkend 86400 >/dev/null 2>&1 || [ ! -s "$ca/ca.key" ]; then
    mkdir -p -m 0700 "$ca"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
      -subj "/CN=Velmora lab CA" -keyout "$ca/ca.key" -out "$ca/ca.pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null)
  fi
}

# A server certificate for the backend's address, from the lab's CA.
make_certificates() {
  local ca=$state/ca
  make_ca
  (umask 077 && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=$HOST" -keyout "$state/tls.key" -out "$state/tls.csr" 2>/dev/null)
  openssl x509 -req -in "$state/tls.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
    -days 30 -out "$state/tls.pem" \
    -extfile <(printf 'subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$HOST") \
    2>/dev/null
  rm -f -- "$state/tls.csr" "$ca/ca.srl"
}

# The real exit first (the closest location), then three that never answer.
write_catalogue() {
  local exit_key=$1 k1 k2 k3
  k1=$(wg genkey | wg pubkey)
  k2=$(wg genkey | wg pubkey)
  k3=$(wg genkey | wg pubkey)
  cat > "$state/catalogue.json" <<EOF
[
 {"country_name":"Netherlands","country_code":"nl","cities":[
   {"city_name":"Amsterdam","servers":[{"ip":"$HOST","publickey":"$exit_key"}]},
   {"city_name":"Rotterdam","servers":[{"ip":"192.0.2.10","publickey":"$k1"}]}]},
 {"country_name":"Japan","country_code":"jp","cities":[
   {"city_name":"Tokyo","servers":[{"ip":"198.51.100.20","publickey":"$k2"}]}]},
 {"country_name":"United States","country_code":"us","cities":[
   {"city_name":"New York","servers":[{"ip":"203.0.113.30","publickey":"$k3"}]}]}
]
EOF
}

# Waits up to 10 s for `check` (a command) to succeed.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  die "$what did not come up"
}

# The tunnel service in the client namespace, its output appended to its log.
start_tunneld() {
  setsid "$IP" netns exec "$CLI" "$VELMORA_TUNNELD" --socket "$socket" --no-dns \
    </dev/null >>"$state/tunneld.log" 2>&1 &
  wait_for "velmora-tunneld" test -S "$socket"
}

# A crash of the tunnel service and the restart its unit would make: SIGKILL (nothing of its own
# clean-up runs, its socket file stays), then the same command again.
crash_tunneld() {
  [ -x "${VELMORA_TUNNELD:-}" ] || die "VELMORA_TUNNELD must name the velmora-tunneld executable"
  local pid killed=()
  for pid in $("$IP" netns pids "$CLI"); do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = velmora-tunneld ]; then
      kill -KILL "$pid" && killed+=("$pid")
    fi
  done
  [ "${#killed[@]}" -gt 0 ] || die "no velmora-tunneld runs in $CLI"
  for pid in "${killed[@]}"; do
    for _ in $(seq 100); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
  done
  start_tunneld
}

up() {
  [ "$(id -u)" -eq 0 ] || die "must run as root"
  for tool in openssl wg dnsmasq iptables; do command -v "$tool" >/dev/null || die "$tool not installed"; done
  [ -x "${VELMORA_BACKEND:-}" ] || die "VELMORA_BACKEND must name the velmora-backend executable"
  [ -x "${VELMORA_TUNNELD:-}" ] || die "VELMORA_TUNNELD must name the velmora-tunneld executable"
  down
  make_state

  # The exit listens on 3075 and answers 443 too; it accepts only the peers the backend adds (the
  # key netns.sh makes for itself is never handed out).
  local env_out
  env_out=$(VELMORA_LAB_DIR=$state VELMORA_LAB_PORT=$EXIT_PORT VELMORA_LAB_ALSO_PORT=443 bash "$here/netns.sh" up)
  local exit_key
  exit_key=$(sed -n 's/^LAB_SERVER_PUBLIC_KEY=//p' <<<"$env_out")
  [ -n "$exit_key" ] || die "netns.sh printed no server key"

  make_certificates
  write_catalogue "$exit_key"
  mkdir -p -m 0700 "$state/outbox"

  # DNS at the address the tunnel configuration names.
  "$IP" netns exec "$SRV" dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
    --listen-address=10.0.0.1 --except-interface=lo --address=/velmora.lab/10.0.0.1 \
    --pid-file="$state/dnsmasq.pid" --log-facility="$state/dnsmasq.log"

  setsid "$IP" netns exec "$SRV" "$VELMORA_BACKEND" --listen "$HOST:$API_PORT" \
    --cert "$state/tls.pem" --key "$state/tls.key" --db "$state/backend.db" \
    --outbox "$state/outbox" --catalogue "$state/catalogue.json" --exit-interface velsrv0 \
    --closest Netherlands/Amsterdam --outbox-page </dev/null >"$state/backend.log" 2>&1 &
  wait_for "velmora-backend" "$IP" netns exec "$CLI" bash -c "exec 3<>/dev/tcp/$HOST/$API_PORT"

  : >"$state/tunneld.log"
  start_tunneld

  cat > "$state/lab.env" <<EOF
VELMORA_LAB_API=https://$HOST:$API_PORT/
VELMORA_LAB_WEB=https://$HOST:$API_PORT
VELMORA_LAB_CA=$state/ca/ca.pem
VELMORA_LAB_OUTBOX=$state/outbox
VELMORA_LAB_SOCKET=$socket
VELMORA_LAB_NAMESPACE=$CLI
VELMORA_LAB_LOGS="$state/backend.log $state/tunneld.log"
VELMORA_LAB_SCRIPT=$here/lab.sh
EOF
  echo "lab is up: backend https://$HOST:$API_PORT/ (outbox page https://$HOST:$API_PORT/outbox, from the client namespace)"
  echo "lab addresses: $state/lab.env"
}

case "${1:-}" in
  up) up ;;
  ca)
    [ "$(id -u)" -eq 0 ] || die "must run as root"
    make_state
    make_ca
    echo "$state/ca/ca.pem"
    ;;
  host) echo "$HOST:$API_PORT" ;;
  down) down ;;
  crash-tunneld) crash_tunneld ;;
  exec) shift; exec "$IP" netns exec "$CLI" "$@" ;;
  *) echo "usage: $0 up|down|ca|host|exec CMD..." >&2; exit 2 ;;
esac

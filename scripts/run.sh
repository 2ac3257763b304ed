#!/usr/bin/env bash
# Runs the product on the local lab (root): installs what is missing, builds the client with the lab's
# settings (its API and website at the lab's backend, the lab's CA trusted), brings the lab up
# (lab/lab.sh: backend, WireGuard exit, DNS, tunnel service, each in network namespaces of its own)
# and opens the client window inside the client namespace. Without a display it runs under a virtual
# one for a while and saves screenshots to build/screenshots/lab/.
#
#   bash scripts/run.sh          the lab and the client (a second run starts both afresh)
#   bash scripts/run.sh --down   stop the lab; nothing of it keeps running
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export VELMORA_LAB_STATE=${VELMORA_LAB_STATE:-/run/velmora-lab}
if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: the lab creates network namespaces and runs the tunnel service: run it as root" >&2
  exit 1
fi
if [ "${1:-}" = "--down" ]; then
  bash lab/lab.sh down
  echo "lab stopped"
  exit 0
fi

bash scripts/install-deps.sh

# The lab's CA exists before the client is configured: the client is built to trust it.
ca=$(bash lab/lab.sh ca)
host=$(bash lab/lab.sh host)
build=build/lab
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_BUILD_BENCH=OFF -DVELMORA_API_CDN_URL="https://$host/" -DVELMORA_API_DIRECT_URL="https://$host/" \
  -DVELMORA_WEBSITE_URL="https://$host" -DVELMORA_EXTRA_CA_FILE="$ca" >/dev/null
cmake --build "$build" --target velmora velmora-backend velmora-tunneld

export VELMORA_BACKEND=$PWD/$build/src/backend/velmora-backend
export VELMORA_TUNNELD=$PWD/$build/src/tunneld/velmora-tunneld
bash lab/lab.sh up
app=$PWD/$build/src/app/velmora

cat <<EOF

The lab runs until you stop it: bash scripts/run.sh --down
Mails the backend would have sent (activation and reset links): $VELMORA_LAB_STATE/outbox, or the page
  https://$host/outbox, reachable from the client namespace only, e.g.
  bash lab/lab.sh exec curl --cacert $ca https://$host/outbox
Follow an activation link the same way: bash lab/lab.sh exec curl --cacert $ca 'LINK'

EOF

# The client runs as a fresh user each time: its own home and a private Secret Service, inside the
# client namespace (whose processes reach only path sockets of the machine, never abstract ones).
client() {
  VELMORA_KEEP_DISPLAY=1 bash lab/lab.sh exec bash scripts/with-secret-service.sh "$app"
}

if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then
  # The private session moves XDG_RUNTIME_DIR: name the compositor's socket by its full path.
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [[ $WAYLAND_DISPLAY != /* ]]; then
    export WAYLAND_DISPLAY=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY
  fi
  client
  echo "client closed; the lab is still up (bash scripts/run.sh --down stops it)"
  exit 0
fi

shots=$PWD/build/screenshots/lab
mkdir -p "$shots"
echo "No display: running the client under a virtual display for 20 seconds."
export app
# The client's command goes in as arguments: xvfb-run's shell drops exported functions.
xvfb-run -a -s "-screen 0 600x1000x24" bash -c '
  shots=$1
  shift
  VELMORA_KEEP_DISPLAY=1 "$@" & pid=$!
  sleep 8
  import -window root "$shots/lab-start.png"
  sleep 12
  import -window root "$shots/lab-later.png"
  pkill -TERM -f -- "^$app" || true
  wait "$pid" 2>/dev/null || true
' _ "$shots" bash lab/lab.sh exec bash scripts/with-secret-service.sh "$app"
echo "Screenshots of the client window: $shots/lab-start.png, $shots/lab-later.png"
echo "The lab is still up (bash scripts/run.sh --down stops it)"

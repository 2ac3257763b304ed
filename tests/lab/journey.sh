#!/usr/bin/env bash
# Runs the journey test (its path and arguments) against a lab of its own: brings the lab up, runs
# the test inside the client namespace on a private Secret Service, takes the lab down whatever
# happened. Exit 77 (skipped) when not root or without network namespaces.
#
# Environment: VELMORA_BACKEND, VELMORA_TUNNELD (the executables the lab runs).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "journey.sh: the lab needs root and network namespaces; skipped" >&2
  exit 77
fi

export VELMORA_LAB_STATE=/run/velmora-lab-journey
export VELMORA_LAB_SOCKET=$VELMORA_LAB_STATE/run/tunneld.sock
trap 'bash "$here/lab/lab.sh" down' EXIT
bash "$here/lab/lab.sh" up

rc=0
VELMORA_LAB_ENV=$VELMORA_LAB_STATE/lab.env \
  bash "$here/lab/lab.sh" exec bash "$here/scripts/with-secret-service.sh" "$@" || rc=$?
if [ "$rc" -ne 0 ]; then
  for log in backend tunneld; do
    echo "--- $log.log (last lines)" >&2
    tail -n 40 "$VELMORA_LAB_STATE/$log.log" >&2 || true
  done
fi
exit "$rc"

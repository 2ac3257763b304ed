#!/usr/bin/env bash
# Usage: with-secret-service.sh CMD [ARGS...]
# Runs CMD on a private D-Bus session bus that has its own unlocked Secret Service
# (gnome-keyring), in a throw-away HOME, so tests never touch the user's real keyring.
# Exits with CMD's exit code. Works as root.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool not found (scripts/install-deps.sh)" >&2; exit 2; }
done

if [ -z "${VELMORA_SECRET_SERVICE_BUS:-}" ]; then
  # Outer half: private folders, then re-enter this script on a new session bus.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-secrets.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
  # Tests run offscreen; a program shown to a person (VELMORA_KEEP_DISPLAY=1) keeps the display.
  [ "${VELMORA_KEEP_DISPLAY:-}" = 1 ] || unset DISPLAY WAYLAND_DISPLAY
  export VELMORA_SECRET_SERVICE_BUS=1
  rc=0
  dbus-run-session -- "$0" "$@" || rc=$?
  exit "$rc"
fi

# Inner half: on the private bus.
unset VELMORA_SECRET_SERVICE_BUS
log="$XDG_RUNTIME_DIR/gnome-keyring.log"
# --unlock reads the login keyring's password from stdin (and creates that keyring on first use).
printf '%s' 'velmora-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do # up to ~10 s
  owned && break
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "$0: gnome-keyring-daemon exited early:" >&2; cat "$log" >&2; exit 1
  fi
  sleep 0.1
done
if ! owned; then
  echo "$0: no Secret Service on the bus after 10 s:" >&2; cat "$log" >&2; exit 1
fi

rc=0
"$@" || rc=$?
exit "$rc"

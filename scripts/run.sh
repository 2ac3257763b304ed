#!/usr/bin/env bash
# Builds and opens the client. Without a display it runs under a virtual one and saves a screenshot.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target velmora
app=build/default/src/app/velmora

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

shot="$PWD/build/screenshots/velmora-run.png"
mkdir -p "$(dirname "$shot")"
echo "No display: running under a virtual display for a few seconds."
xvfb-run -a -s "-screen 0 600x1000x24" bash -c '
  "$1" & pid=$!
  sleep 5
  import -window root "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$app" "$shot"
echo "Screenshot of the client window saved to $shot"

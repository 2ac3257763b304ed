#!/usr/bin/env bash
# Installs everything the client, its tests and its lab need on Debian 12.
# Idempotent: packages already present are left alone, fonts are fetched once.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git openssl ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-svg-dev qt6-5compat-dev qt6-httpserver-dev qt6-tools-dev
  libqt6svg6 libqt6sql6-sqlite qt6-qpa-plugins
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects
  qml6-module-qttest qml6-module-qtcore qml6-module-qt-labs-platform
  qcoro-qt6-dev qtkeychain-qt6-dev libqt6keychain1
  libsecret-1-0 gnome-keyring dbus dbus-x11 libsodium-dev
  xvfb xauth x11-apps imagemagick fonts-roboto famfamfam-flag-png
  iputils-ping iproute2 wireguard-tools wireguard-go iptables
)
# npm fetches the fonts; a machine that already has Node.js keeps its own.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Poppins (OFL) comes from the npm registry; it is never committed.
fonts="$here/third_party/fonts"
if ! ls "$fonts"/Poppins-*.ttf >/dev/null 2>&1; then
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent @expo-google-fonts/poppins >/dev/null && tar xzf ./*.tgz)
  mkdir -p "$fonts"
  for w in 400Regular 500Medium 600SemiBold 700Bold; do
    f=$(find "$tmp/package" -name "Poppins_${w}.ttf" | head -n1)
    [ -n "$f" ] || { echo "Poppins_${w}.ttf missing from the npm package" >&2; exit 1; }
    cp "$f" "$fonts/Poppins_${w}.ttf"
  done
  find "$tmp/package" -iname 'LICENSE*' -o -iname 'OFL*' | head -n1 | xargs -r -I{} cp {} "$fonts/Poppins-OFL.txt"
  rm -rf "$tmp"
fi

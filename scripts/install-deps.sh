#!/usr/bin/env bash
# Installs everything the client, its tests and its lab need on Debian 12.
# Idempotent: packages already present are left alone, fonts are fetched once.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build make ccache pkg-config git openssl ca-certificates clang-format-14
  clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-declarative-private-dev
  qt6-svg-dev
  libqt6svg6 libqt6sql6-sqlite qt6-qpa-plugins
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects
  qml6-module-qttest qml6-module-qtcore qml6-module-qt-labs-platform
  desktop-file-utils lintian qcoro-qt6-dev qtkeychain-qt6-dev libqt6keychain1
  libsecret-1-0 gnome-keyring dbus dbus-x11 libsodium-dev postgresql libqt6sql6-psql
  xvfb xauth x11-apps imagemagick fonts-roboto fonts-noto-color-emoji famfamfam-flag-png woff2
  iputils-ping iproute2 wireguard-tools wireguard-go iptables nftables dnsmasq-base curl python3
  at-spi2-core python3-gi gir1.2-atspi-2.0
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

# npm_fetch PACKAGE VERSION INTEGRITY: downloads the pinned tarball into a temporary folder, checks it
# against the sha512 integrity the registry published for that version before anything is unpacked,
# unpacks it and sets npm_package to the package folder. The folders go when the script ends.
npm_tmps=()
trap 'rm -rf -- "${npm_tmps[@]}"' EXIT
npm_fetch() {
  local pkg=$1 version=$2 integrity=$3 dir tgz got
  dir=$(mktemp -d)
  npm_tmps+=("$dir")
  echo "fetching $pkg@$version" >&2
  tgz=$(cd "$dir" && npm pack --silent "$pkg@$version")
  got="sha512-$(openssl dgst -sha512 -binary "$dir/$tgz" | base64 -w0)"
  if [ "$got" != "$integrity" ]; then
    echo "install-deps.sh: $tgz has checksum $got, expected $integrity" >&2
    return 1
  fi
  tar -xzf "$dir/$tgz" -C "$dir" --no-same-owner
  npm_package="$dir/package"
}

# Poppins (OFL) comes from the npm registry; it is never committed. The version is pinned and the
# tarball checked against the integrity the registry published for it, before anything is unpacked.
# The stamp, written last, names the version in place: bumping the pin fetches again.
poppins_pkg=@expo-google-fonts/poppins
poppins_version=0.4.1
poppins_integrity=sha512-LiX5oEryJqDt3UmWwr4oqf11hGMz/JEffkkNcZ3UtGwyoMFzXmBmTwcrAWrEttxypxmLNmPykDg+CY2VjKve9A==
poppins_weights=(400Regular 500Medium 600SemiBold 700Bold)
fonts="$here/third_party/fonts"
stamp="$fonts/.poppins-version"

poppins_present() {
  [ "$(cat "$stamp" 2>/dev/null)" = "$poppins_pkg@$poppins_version $poppins_integrity" ] || return 1
  [ -s "$fonts/Poppins-OFL.txt" ] || return 1
  local w
  for w in "${poppins_weights[@]}"; do
    [ -s "$fonts/Poppins_${w}.ttf" ] || return 1
  done
}

if ! poppins_present; then
  npm_fetch "$poppins_pkg" "$poppins_version" "$poppins_integrity"
  pkg=$npm_package
  mkdir -p "$fonts"
  rm -f -- "$stamp"
  for w in "${poppins_weights[@]}"; do
    f="$pkg/$w/Poppins_${w}.ttf"
    [ -s "$f" ] || { echo "install-deps.sh: Poppins_${w}.ttf missing from $poppins_pkg" >&2; exit 1; }
    cp -- "$f" "$fonts/Poppins_${w}.ttf"
  done
  # LICENSE in the package is the code's (MIT); the fonts' OFL is LICENSE_FONT.
  [ -s "$pkg/LICENSE_FONT" ] || { echo "install-deps.sh: LICENSE_FONT missing from $poppins_pkg" >&2; exit 1; }
  cp -- "$pkg/LICENSE_FONT" "$fonts/Poppins-OFL.txt"
  echo "$poppins_pkg@$poppins_version $poppins_integrity" > "$stamp"
fi

# The icon font (Apache-2.0): Material Icons, filled and outlined, from the npm registry, pinned and
# checked the same way. The package ships WOFF2 only; it is unpacked to TrueType here because not
# every platform's font loader reads WOFF2.
icons_pkg=@material-design-icons/font
icons_version=0.14.15
icons_integrity=sha512-h4YFZnYxNuciEKR0jAOekaQmIg2UGUSxbnoyzo4OdE42gy9QB3UnrjLcASiDy9ra8fqrcHy+NqxTHx7F86BH0A==
# file in the package -> TrueType file we compile in
icons_files=(material-icons:MaterialIcons-Regular material-icons-outlined:MaterialIconsOutlined-Regular)
icons_stamp="$fonts/.material-icons-version"

icons_present() {
  [ "$(cat "$icons_stamp" 2>/dev/null)" = "$icons_pkg@$icons_version $icons_integrity" ] || return 1
  [ -s "$fonts/MaterialIcons-LICENSE.txt" ] || return 1
  local f
  for f in "${icons_files[@]}"; do
    [ -s "$fonts/${f#*:}.ttf" ] || return 1
  done
}

if ! icons_present; then
  npm_fetch "$icons_pkg" "$icons_version" "$icons_integrity"
  pkg=$npm_package
  mkdir -p "$fonts"
  rm -f -- "$icons_stamp"
  for f in "${icons_files[@]}"; do
    src="$pkg/${f%%:*}.woff2"
    [ -s "$src" ] || { echo "install-deps.sh: ${f%%:*}.woff2 missing from $icons_pkg" >&2; exit 1; }
    woff2_decompress "$src" >/dev/null
    [ -s "${src%.woff2}.ttf" ] || { echo "install-deps.sh: could not unpack ${f%%:*}.woff2" >&2; exit 1; }
    cp -- "${src%.woff2}.ttf" "$fonts/${f#*:}.ttf"
  done
  [ -s "$pkg/LICENSE" ] || { echo "install-deps.sh: LICENSE missing from $icons_pkg" >&2; exit 1; }
  cp -- "$pkg/LICENSE" "$fonts/MaterialIcons-LICENSE.txt"
  echo "$icons_pkg@$icons_version $icons_integrity" > "$icons_stamp"
fi

# Country flags (MIT): the SVGs of flag-icons from the npm registry, pinned and checked the same way.
# Only the two-letter country codes are kept; the build renders them to assets/flags/<code>.png.
flags_pkg=flag-icons
flags_version=7.5.0
flags_integrity=sha512-kd+MNXviFIg5hijH766tt+3x76ele1AXlo4zDdCxIvqWZhKt4T83bOtxUOOMlTx/EcFdUMH5yvQgYlFh1EqqFg==
flags="$here/third_party/flag-icons"
flags_stamp="$flags/.flag-icons-version"

flags_present() {
  [ "$(cat "$flags_stamp" 2>/dev/null)" = "$flags_pkg@$flags_version $flags_integrity" ] || return 1
  [ -s "$flags/LICENSE" ] && [ -s "$flags/4x3/de.svg" ]
}

if ! flags_present; then
  npm_fetch "$flags_pkg" "$flags_version" "$flags_integrity"
  pkg=$npm_package
  rm -rf -- "$flags"
  mkdir -p "$flags/4x3"
  find "$pkg/flags/4x3" -maxdepth 1 -type f -regex '.*/[a-z][a-z]\.svg' -exec cp -- {} "$flags/4x3/" \;
  [ -s "$flags/4x3/de.svg" ] || { echo "install-deps.sh: no flag SVGs in $flags_pkg" >&2; exit 1; }
  [ -s "$pkg/LICENSE" ] || { echo "install-deps.sh: LICENSE missing from $flags_pkg" >&2; exit 1; }
  cp -- "$pkg/LICENSE" "$flags/LICENSE"
  echo "$flags_pkg@$flags_version $flags_integrity" > "$flags_stamp"
fi

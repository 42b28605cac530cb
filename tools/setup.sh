#!/usr/bin/env bash
# Installs what building and testing pixport needs on Debian. Safe to run again: it only
# calls apt-get when a package is missing. Runs apt-get as root, through sudo otherwise.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config libspng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pytest python3-pil python3-numpy
  imagemagick
  util-linux
  g++-mingw-w64-x86-64-win32 wine wine64
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages pixport needs. Safe to run again: it only calls apt-get when a
# package is missing. Runs apt-get as root, through sudo otherwise.
#
#   tools/setup.sh                  what building the tool needs
#   tools/setup.sh --package        and what making the Debian package needs: dpkg-dev (its
#                                   dpkg-shlibdeps computes the package's Depends) and file
#                                   (with which CPack finds the binaries to hand it)
#   tools/setup.sh --test           and what the tests need: the test libraries, Python with
#                                   pytest and Pillow, ImageMagick, the MinGW-w64 cross compiler
#                                   and Wine, mandoc and the .deb tools, clang (a second
#                                   compiler) and clang-format
#   tools/setup.sh [--package|--test] PKG...  and these packages as well
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libspng-dev)
package_packages=(dpkg-dev file)
test_packages=(
  libgtest-dev libgmock-dev
  python3 python3-pytest python3-pil python3-numpy
  imagemagick
  util-linux
  g++-mingw-w64-x86-64-win32 wine wine64
  mandoc
  clang clang-format
)
case "${1:-}" in
  --package) shift; packages+=("${package_packages[@]}") ;;
  --test) shift; packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
esac
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: ${missing[*]} must be installed: run this as root, or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

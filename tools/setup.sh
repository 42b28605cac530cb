#!/usr/bin/env bash
# Installs the Debian packages pixport needs. Safe to run again: it only calls apt-get when a
# package is missing. Runs apt-get as root, through sudo otherwise.
#
#   tools/setup.sh                  what building the tool needs
#   tools/setup.sh --package        and what making the Debian package needs: dpkg-dev (its
#                                   dpkg-shlibdeps computes the package's Depends) and file
#                                   (with which CPack finds the binaries to hand it)
#   tools/setup.sh --test           and what tools/test.sh needs: the test libraries, Python
#                                   with pytest, pytest-xdist, Pillow, numpy and jsonschema,
#                                   ImageMagick, cjpeg and djpeg (libjpeg-turbo-progs)
#   tools/setup.sh --test-all       and what tools/test.sh --all adds: clang (a second compiler)
#                                   and clang-format, the MinGW-w64 cross compiler and Wine, and
#                                   pytest-rerunfailures for the Wine stage
#   tools/setup.sh [--package|--test|--test-all] PKG...  and these packages as well
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libspng-dev libjpeg62-turbo-dev libgif-dev nettle-dev)
package_packages=(dpkg-dev file)
test_packages=(
  libgtest-dev libgmock-dev
  python3 python3-pytest python3-pytest-xdist python3-pil python3-numpy python3-jsonschema
  imagemagick libjpeg-turbo-progs
  util-linux mandoc
)
matrix_packages=(
  clang clang-format
  g++-mingw-w64-x86-64-win32 wine wine64
  python3-pytest-rerunfailures
)
case "${1:-}" in
  --package) shift; packages+=("${package_packages[@]}") ;;
  --test) shift; packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  --test-all)
    shift
    packages+=("${package_packages[@]}" "${test_packages[@]}" "${matrix_packages[@]}")
    ;;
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

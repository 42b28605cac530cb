#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests and the end-to-end suite on a normal
# build (GCC), the same built with clang, the unit tests of a build with the serial code of the
# POSIX systems other than Linux (PIXPORT_GENERIC_POSIX), then under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the end-to-end suite against the Windows build (MinGW-w64)
# under Wine; last, the layout of the sources (tools/check_format.sh). The project's own builds
# treat compiler warnings as errors (PIXPORT_WERROR); a user's build does not.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/setup.sh --test

jobs=$(nproc)
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test: release (GCC)"
build build/release -DPIXPORT_TESTS=ON -DPIXPORT_WERROR=ON
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== build and test: clang"
# A second compiler finds what the first lets pass; the slow end-to-end files ran above.
build build/clang -DPIXPORT_TESTS=ON -DPIXPORT_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir build/clang --output-on-failure -j "$jobs" -LE slow

echo "== build and test: the serial code of the other POSIX systems, on Linux"
build build/generic -DPIXPORT_TESTS=ON -DPIXPORT_WERROR=ON -DPIXPORT_GENERIC_POSIX=ON
ctest --test-dir build/generic --output-on-failure -j "$jobs" -L unit

echo "== build and test: address and undefined-behaviour sanitizers"
build build/sanitize -DPIXPORT_TESTS=ON -DPIXPORT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== build for Windows and test the exe under Wine"
# As cmake/mingw-w64-x86_64.cmake says: the tests are off when cross-compiling.
build build/windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPIXPORT_WERROR=ON
exe=$root/build/windows/pixport.exe
# Linked statically, the exe needs nothing but the system's own DLLs (ole32 reaches the
# Windows Imaging Component, which decodes PNG input and encodes the preview PNG; bcrypt gives
# the SHA-256 of the files a --json summary lists).
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | xargs)
if [ "$imports" != "KERNEL32.dll bcrypt.dll msvcrt.dll ole32.dll" ]; then
  echo "pixport.exe imports $imports" >&2
  exit 1
fi
wine_tmp=$(mktemp -d)
export WINEPREFIX=$wine_tmp/prefix
trap 'tools/wine-run.sh stop; rm -rf "$wine_tmp"' EXIT
tools/wine-run.sh start
# -rs: each test skipped under Wine is listed with its reason, so the log says why. The Linux
# build beside it: the colour tests check that both write the same bytes.
if ! PIXPORT_BIN=$exe PIXPORT_RUNNER="$(printf '%q' "$root/tools/wine-run.sh")" PIXPORT_NEWLINE='\r\n' \
    PIXPORT_REFERENCE_BIN=$root/build/release/pixport \
    /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider "$root/tests/e2e"; then
  echo "== Wine's own log:" >&2
  tail -n 40 "$WINEPREFIX/wine.log" >&2
  exit 1
fi

echo "== source layout"
tools/check_format.sh

echo "== all tests passed"

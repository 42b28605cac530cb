#!/usr/bin/env bash
# Sets up, builds and tests.
#
#   tools/test.sh         the normal build (GCC, warnings as errors) and its tests: the unit
#                         tests, the end-to-end suite, the packaging tests, the layout check and
#                         the fuzz corpus replayed. Installs only what that takes.
#   tools/test.sh --all   the same first, then the rest of the matrix: the build with clang, the
#                         unit tests of a build with the serial code of the POSIX systems other
#                         than Linux (PIXPORT_GENERIC_POSIX), the tests under AddressSanitizer
#                         and UndefinedBehaviorSanitizer, the Windows build (MinGW-w64) with its
#                         zip and the end-to-end suite under Wine, and the layout of the sources
#                         (tools/check_format.sh).
#
# Each configuration is built once, in build/<name>; a second run builds only what changed. The
# project's own builds treat compiler warnings as errors (PIXPORT_WERROR); a user's build does
# not. Each stage prints how long it took, and the run ends with all of them and the total.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

all=0
case "${1:-}" in
  "") ;;
  --all) all=1 ;;
  *) echo "usage: tools/test.sh [--all]" >&2; exit 2 ;;
esac

jobs=$(nproc)
run_start=$SECONDS
times=()
stage() {  # stage TITLE FUNCTION: runs it, and notes how long it took
  local title=$1 start=$SECONDS
  echo "== $title"
  "$2"
  times+=("$(printf '%6d s  %s' $((SECONDS - start)) "$title")")
  echo "== $title: $((SECONDS - start)) s"
}

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

setup() {
  if [ $all -eq 1 ]; then
    tools/setup.sh --test-all
  else
    tools/setup.sh --test
  fi
}

release() {
  build build/release -DPIXPORT_TESTS=ON -DPIXPORT_WERROR=ON
  # One ctest test per end-to-end file, so -j runs the files side by side.
  ctest --test-dir build/release --output-on-failure -j "$jobs"
}

clang_build() {
  # A second compiler finds what the first lets pass: its warnings, and code whose result
  # depends on the compiler. The slow end-to-end files ran above on the same code.
  build build/clang -DPIXPORT_TESTS=ON -DPIXPORT_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  ctest --test-dir build/clang --output-on-failure -j "$jobs" -LE slow
}

generic_posix() {
  build build/generic -DPIXPORT_TESTS=ON -DPIXPORT_WERROR=ON -DPIXPORT_GENERIC_POSIX=ON
  ctest --test-dir build/generic --output-on-failure -j "$jobs" -L unit
}

sanitize() {
  build build/sanitize -DPIXPORT_TESTS=ON -DPIXPORT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # The files labelled unsanitized are left out here: tests/CMakeLists.txt says why.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE unsanitized
}

windows() {
  # As cmake/mingw-w64-x86_64.cmake says: the tests are off when cross-compiling.
  build build/windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPIXPORT_WERROR=ON
  local exe=$root/build/windows/pixport.exe
  # Linked statically, the exe needs nothing but the system's own DLLs (ole32 reaches the
  # Windows Imaging Component, which decodes PNG input and encodes the preview PNG; bcrypt gives
  # the SHA-256 of the files a --json summary lists).
  local imports
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | xargs)
  if [ "$imports" != "KERNEL32.dll bcrypt.dll msvcrt.dll ole32.dll" ]; then
    echo "pixport.exe imports $imports" >&2
    return 1
  fi
  windows_zip
  wine_tmp=$(mktemp -d)
  export WINEPREFIX=$wine_tmp/prefix
  trap 'tools/wine-run.sh stop; rm -rf "$wine_tmp"' EXIT
  tools/wine-run.sh start
  # -rs: each test skipped under Wine is listed with its reason, so the log says why. The Linux
  # build beside it: the colour tests check that both write the same bytes. The files run side
  # by side on pytest-xdist workers, one a core, one server for all; the tests that share the
  # prefix's COM ports run on one worker (tests/e2e/conftest.py). Side by side a long run takes
  # longer than alone (the gibibyte input), so wine-run.sh's bound on a run is raised to what
  # the tests give it themselves. Wine on a loaded machine now and then ends a run with no
  # output at all, or holds its pipes long after the program is done (seen about once in 300
  # runs side by side, never again alone): a failed test runs again, up to twice, and -rR lists
  # every rerun, so a fault of the tool's, which fails all three times, still fails the stage.
  if ! PIXPORT_BIN=$exe PIXPORT_RUNNER="$(printf '%q' "$root/tools/wine-run.sh")" PIXPORT_NEWLINE='\r\n' \
      PIXPORT_REFERENCE_BIN=$root/build/release/pixport PIXPORT_WINE_TIMEOUT=300 \
      /usr/bin/python3 -m pytest -q -rsR -p no:cacheprovider -n "$jobs" --dist loadgroup \
      --reruns 2 \
      "$root/tests/e2e"; then
    echo "== Wine's own log:" >&2
    tail -n 40 "$WINEPREFIX/wine.log" >&2
    return 1
  fi
  tools/wine-run.sh stop
  rm -rf "$wine_tmp"
  trap - EXIT
}

windows_zip() {
  # The zip a Windows user gets (README, Installing): pixport.exe, README and LICENSE.
  # It carries the version the Linux build reports.
  local version zip
  version=$(build/release/pixport --version | cut -d' ' -f2)
  rm -f build/windows/pixport-*-win64.zip
  (cd build/windows && cpack -G ZIP >/dev/null)
  zip=build/windows/pixport-$version-win64.zip
  /usr/bin/python3 - "$zip" "pixport-$version-win64/" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for n in names:
    print(n)
missing = [f for f in ("pixport.exe", "README.md", "LICENSE") if sys.argv[2] + f not in names]
if missing:
    sys.exit(f"{sys.argv[1]} lacks {' '.join(missing)}")
PY
}

source_layout() {
  tools/check_format.sh
}

if [ $all -eq 1 ]; then
  stage "setup: what the whole matrix needs" setup
else
  stage "setup: what the tests of the normal build need" setup
fi
stage "build and test: release (GCC)" release
if [ $all -eq 1 ]; then
  stage "build and test: clang" clang_build
  stage "build and test: the serial code of the other POSIX systems, on Linux" generic_posix
  stage "build and test: address and undefined-behaviour sanitizers" sanitize
  stage "build for Windows, its zip, and the end-to-end suite under Wine" windows
  stage "source layout" source_layout
fi

echo "== all tests passed; the stages took:"
printf '%s\n' "${times[@]}"
printf '%6d s  in all\n' $((SECONDS - run_start))

#!/usr/bin/env bash
# Runs the end-to-end suite once with every run of the tool under valgrind's memcheck: an
# invalid read or write, a use of an uninitialised value or a definite leak fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh valgrind
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target pixport
PIXPORT_BIN=$PWD/build/release/pixport \
PIXPORT_RUNNER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e

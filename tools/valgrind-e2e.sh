#!/usr/bin/env bash
# Runs the end-to-end suite once with every run of the tool under valgrind's memcheck: an
# invalid read or write, a use of an uninitialised value or a definite leak fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test valgrind
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target pixport
# valgrind's own report goes to a log per process, so the tool's standard error stays as the
# tests expect it (valgrind also notes ioctls it has no model for, such as TIOCEXCL).
logs=$(mktemp -d)
chmod 1777 "$logs"  # runs as another user write their logs too
trap 'rm -rf "$logs"' EXIT
status=0
PIXPORT_BIN=$PWD/build/release/pixport \
PIXPORT_RUNNER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --log-file=$logs/%p.log" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e || status=$?
if grep -l -E "^==[0-9]+== (Invalid|Conditional|Use of|Syscall param|[0-9,]+ bytes in [0-9,]+ blocks are definitely)" "$logs"/*.log 2>/dev/null; then
  grep -h -A12 -E "^==[0-9]+== (Invalid|Conditional|Use of|Syscall param|[0-9,]+ bytes)" "$logs"/*.log | head -n 80
  status=1
fi
exit "$status"

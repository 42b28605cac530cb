#!/usr/bin/env bash
# Runs the release build's tests under valgrind's memcheck: an invalid read or write, a use of
# an uninitialised value or a definite leak fails the run.
#
# The sanitizer build (tools/test.sh --all) already runs every test with AddressSanitizer and
# UBSan, which find invalid accesses and leaks in pixport's own code faster. What memcheck finds
# beyond them: a decision or a system call on bytes that were never set (ASan does not track
# definedness: output or a port written from a buffer nobody filled, a termios or ioctl request
# with fields left unset), and any fault inside the libraries ASan does not instrument (libspng,
# zlib, Nettle), all on the release build's own optimised code. So it runs:
#   - every unit test binary, once each, and the fuzz corpus replayed through the whole job
#     (fuzz_regression): every stage, and hostile inputs, in seconds;
#   - the end-to-end files below, where the tool computes the bytes it writes or sends, or reads
#     an image through libspng, or sets up a terminal.
# The other files test what the system around the tool does, on the same code the files above
# run: file modes, owners and the temp files of a write cut by a signal (test_output_safety,
# test_job_files), the command line's checks and refusals (test_mistakes, test_driver), timing
# of the watch and of the upload bar (test_watch, test_upload_bar), the port list in a made-up
# /dev (test_list_ports), and the Windows build (test_serial_wine, test_windows_names: skipped
# on Linux). They run in every other configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
files=(
  test_images test_png test_png_chunks test_colour test_palette test_dither test_tiles
  test_preview test_frame test_summary test_hostile test_serial
)

tools/setup.sh --test valgrind
# The release build of tools/test.sh, built already when it ran first.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=ON >/dev/null
cmake --build build/release -j "$(nproc)"
# valgrind's own report goes to a log per process, so the tool's standard error stays as the
# tests expect it (valgrind also notes ioctls it has no model for, such as TIOCEXCL).
logs=$(mktemp -d)
chmod 1777 "$logs"  # runs as another user write their logs too
trap 'rm -rf "$logs"' EXIT
memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
          --log-file="$logs/%p.log")
status=0

echo "== unit tests and the fuzz corpus under valgrind"
# The commands ctest runs for the label unit, each gtest binary once instead of once a test;
# the layout checks are Python, not pixport's code.
mapfile -t commands < <(ctest --test-dir build/release -L unit --show-only=json-v1 |
  /usr/bin/python3 -c '
import json, shlex, sys
seen = []
for test in json.load(sys.stdin)["tests"]:
    cmd = test["command"]
    if cmd[0].endswith("python3"):
        continue
    if any(a.startswith("--gtest_filter=") for a in cmd[1:]):
        cmd = cmd[:1]
    line = shlex.join(cmd)
    if line not in seen:
        seen.append(line)
print("\n".join(seen))')
for line in "${commands[@]}"; do
  echo "$line"
  eval "command=($line)"  # shlex.join quoted it for the shell
  (cd build/release/tests && "${memcheck[@]}" --suppressions="$root/tools/valgrind-gtest.supp" \
     "${command[@]}") >"$logs/unit.out" 2>&1 ||
    { cat "$logs/unit.out"; status=1; }
done

echo "== end-to-end files under valgrind: ${files[*]}"
paths=()
for f in "${files[@]}"; do
  paths+=("tests/e2e/$f.py")
done
PIXPORT_BIN=$root/build/release/pixport PIXPORT_RUNNER="${memcheck[*]}" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$(nproc)" --dist loadgroup "${paths[@]}" ||
  status=$?

if grep -l -E "^==[0-9]+== (Invalid|Conditional|Use of|Syscall param|[0-9,]+ bytes in [0-9,]+ blocks are definitely)" "$logs"/*.log 2>/dev/null; then
  grep -h -A12 -E "^==[0-9]+== (Invalid|Conditional|Use of|Syscall param|[0-9,]+ bytes)" "$logs"/*.log | head -n 80
  status=1
fi
exit "$status"

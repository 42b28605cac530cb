#!/usr/bin/env bash
# The save-to-output latency of --watch: a 320 x 240 PNG saved by a rename over INPUT, timed
# until OUTPUT is complete, median of 20 saves, beside the same job as one whole process.
#   bench/watch/run.sh [saves]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/bench --target pixport -j 2 >/dev/null
/usr/bin/python3 bench/watch/measure.py build/bench/pixport "${1:-20}"

#!/usr/bin/env bash
# Builds the packages and checks them as a user gets them: lints the man page, makes the .deb
# and installs it with dpkg, runs the installed pixport, man page and completion, makes the
# Windows zip and lists it, and builds examples/cmake-consumer against the installed package,
# twice, comparing its assets with the tool's own output. Runs as root (dpkg), or through sudo.
# A pixport package that this script installed is removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tools/setup.sh --test man-db

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
jobs=$(nproc)

echo "== man page: mandoc -Tlint"
# mandoc also looks the SEE ALSO pages up in its own database, which Debian does not keep; that
# note is about the machine, not the page.
lint=$(mandoc -Tlint man/pixport.1 2>&1 | grep -v 'mandoc\.db lacks' || true)
if [ -n "$lint" ]; then
  echo "$lint" >&2
  exit 1
fi

echo "== .deb"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
version=$(build/release/pixport --version | cut -d' ' -f2)
(cd build/release && cpack -G DEB >/dev/null)
deb=build/release/pixport_${version}_$(dpkg --print-architecture).deb
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"

echo "== installed from the .deb"
if ! dpkg-query -W -f='${Status}' pixport 2>/dev/null | grep -q "install ok installed"; then
  trap '"${sudo[@]}" dpkg --remove pixport >/dev/null' EXIT
fi
"${sudo[@]}" dpkg -i "$deb"
installed=$(command -v pixport)
[ "$installed" = /usr/bin/pixport ] || { echo "pixport found at '$installed'" >&2; exit 1; }
got=$(pixport --version)
[ "$got" = "pixport $version" ] || { echo "installed pixport says '$got'" >&2; exit 1; }
echo "$got"
page=/usr/share/man/man1/pixport.1
manerr=$(mktemp)
rendered=$(MANWIDTH=80 man -P cat -l "$page" 2>"$manerr")
if [ -s "$manerr" ] || ! grep -q "^NAME" <<<"$rendered"; then
  cat "$manerr" >&2
  exit 1
fi
rm -f "$manerr"
sed -n '1,8p' <<<"$rendered"
bash --norc --noprofile -c \
  'source /usr/share/bash-completion/completions/pixport && complete -p pixport'

echo "== Windows zip"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  >/dev/null
cmake --build build/windows -j "$jobs" >/dev/null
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

echo "== examples/cmake-consumer against the installed package"
consumer=build/consumer
rm -rf "$consumer"
cmake -S examples/cmake-consumer -B "$consumer" -G Ninja >/dev/null
found=$(sed -n 's/^pixport_DIR:PATH=//p' "$consumer/CMakeCache.txt")
[ "$found" = /usr/lib/cmake/pixport ] || { echo "the consumer found pixport in '$found'" >&2; exit 1; }
start=$(date +%s%N)
cmake --build "$consumer"
first=$((($(date +%s%N) - start) / 1000000))
# The assets are what the tool makes from the same images.
cli=$(mktemp -d)
pixport examples/sample24.bmp "$cli/logo.rgb565" >/dev/null
pixport examples/sample8.bmp "$cli/tiles.bin" -b8 -m8 -r1 >/dev/null
for f in logo.rgb565 tiles.bin tiles.map tiles.map.pal.bin; do
  cmp "$consumer/assets/$f" "$cli/$f"
done
rm -rf "$cli"
# Nothing changed, so nothing runs again.
plan=$(ninja -C "$consumer" -n -d explain 2>&1)
if ! grep -q "^ninja: no work to do" <<<"$plan"; then
  echo "$plan" >&2
  exit 1
fi
start=$(date +%s%N)
cmake --build "$consumer"
second=$((($(date +%s%N) - start) / 1000000))
echo "consumer build: first ${first} ms, second ${second} ms (no work)"
echo "== packages checked"

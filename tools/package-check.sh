#!/usr/bin/env bash
# Checks the packages as a newcomer gets them, on a fresh machine.
#
#   tools/package-check.sh          runs `tools/package-check.sh --here` in a fresh minimal Debian
#                                   made by ../shared/fresh-debian.sh (FRESH_DEBIAN names another
#                                   copy of it), on the committed tree (HEAD); as root, or it
#                                   asks sudo
#   tools/package-check.sh --here   the checks themselves, on this machine, as root
#
# --here runs the commands of the README's "Installing" section as they are written (from the
# setup command to the .deb installed with apt-get and the install into ~/.local), shows the
# .deb's control fields and checks that its Depends names libspng0. It then removes the packages
# those commands installed (apt keeps what pixport depends on and recommends) and runs the
# installed pixport on the PNG and BMP samples, comparing what it makes. Then it installs what the
# other checks need, lints and renders the man page, loads the completion the way
# bash-completion does, and builds examples/cmake-consumer
# against the installed package twice: its assets must be what the tool makes by hand, the
# program that embeds the logo must hold the logo's bytes, the one that includes tiles.h the
# tile, map and palette files' bytes, both built without a warning, and the
# second build must do nothing. Packages that were installed before are left alone, and a
# pixport package that the run installed is removed at the end.
#
# Nothing of the work tree's builds is used: the point is the README's commands on a machine
# that has only what they install, and the build they make (PIXPORT_TESTS=OFF, in a fresh
# folder) is theirs. The Windows zip is no part of this: the machine plays no part in it, so
# tools/test.sh --all makes and checks it from the Windows build it tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" != "--here" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
  fi
  fresh=${FRESH_DEBIAN:-$root/../shared/fresh-debian.sh}
  [ -x "$fresh" ] || { echo "package-check: no $fresh (set FRESH_DEBIAN)" >&2; exit 2; }
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "package-check: the fresh machine gets the committed tree; uncommitted changes are not checked" >&2
  fi
  start=$(date +%s)
  "$fresh" 'tools/package-check.sh --here'
  echo "== package check on a fresh Debian: $(( $(date +%s) - start )) s"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "package-check: --here runs the README's commands as root" >&2; exit 2; }
export DEBIAN_FRONTEND=noninteractive
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# A heading, with the seconds since the start, so a log shows where the time goes.
section() {
  echo "== $* (at ${SECONDS} s)"
}
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 == "ii" {print $2}' |
    LC_ALL=C sort
}
is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

section "the README's Installing section, as written"
script=$(mktemp)
awk '/^## / {on = ($0 == "## Installing")} on && /^    / {print substr($0, 5)}' README.md >"$script"
cat "$script"
if ! grep -q '^tools/setup.sh' "$script" || ! grep -q 'apt-get install \./build/release/pixport_' "$script"; then
  echo "package-check: the Installing section no longer sets up and installs the .deb as this check expects" >&2
  exit 1
fi
if ! is_installed pixport; then
  trap 'dpkg --purge pixport >/dev/null 2>&1 || true' EXIT
fi
before=$(installed_packages)
# apt asks before it installs; the answer is the one a user gives, so the commands stay as written.
apt_conf=$(mktemp)
echo 'APT::Get::Assume-Yes "true";' >"$apt_conf"
APT_CONFIG=$apt_conf bash -eux -o pipefail "$script"
rm -f "$script" "$apt_conf"

section "the .deb"
version=$(pixport --version | cut -d' ' -f2)
deb=build/release/pixport_${version}_$(dpkg --print-architecture).deb
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
depends=$(dpkg-query -W -f='${Depends}' pixport)
if ! grep -Eq '(^|, )libspng0( |,|$)' <<<"$depends"; then
  echo "package-check: the installed package depends on '$depends', not on libspng0" >&2
  exit 1
fi
for field in "Recommends:bash-completion" "Suggests:man-db"; do
  got=$(dpkg-deb --field "$deb" "${field%%:*}")
  [ "$got" = "${field#*:}" ] || { echo "package-check: ${field%%:*} is '$got'" >&2; exit 1; }
done
is_installed bash-completion || { echo "package-check: apt did not install bash-completion" >&2; exit 1; }

section "the build's packages removed"
added=$(LC_ALL=C comm -13 <(echo "$before") <(installed_packages) | grep -v '^pixport\(:\|$\)' || true)
if [ -n "$added" ]; then
  # Marked as installed for another package's sake, the ones that nothing installed needs any
  # more go; packages that were there before the run stay, even if apt would remove them too.
  # shellcheck disable=SC2086  # one package a word
  apt-mark auto $added >/dev/null
  # Suggestions do not keep a package here (apt suggests dpkg-dev, for one).
  unneeded=$(apt-get -s -o APT::AutoRemove::SuggestsImportant=false autoremove --purge |
    awk '$1 == "Purg" {print $2}' | LC_ALL=C sort)
  remove=$(LC_ALL=C comm -12 <(echo "$added" | sed 's/:.*//' | LC_ALL=C sort) <(echo "$unneeded"))
  # shellcheck disable=SC2086
  [ -z "$remove" ] || apt-get purge -y -q $remove >/dev/null
fi
for p in cmake g++ libspng-dev dpkg-dev; do
  if grep -qx "$p\(:.*\)\?" <<<"$added" && is_installed "$p"; then
    echo "package-check: $p is still installed" >&2
    exit 1
  fi
done
is_installed libspng0 || { echo "package-check: libspng0 went with the build's packages" >&2; exit 1; }
kept=$(LC_ALL=C comm -12 <(echo "$added") <(installed_packages) | xargs)
echo "removed $(wc -w <<<"${remove:-}") packages the build installed, kept ${kept:-none}"
echo "pixport depends on: $depends"

section "the installed pixport, with what it depends on alone"
[ "$(command -v pixport)" = /usr/bin/pixport ] || { echo "pixport is at '$(command -v pixport)'" >&2; exit 1; }
for bin in /usr/bin/pixport ~/.local/bin/pixport; do
  got=$("$bin" --version)
  [ "$got" = "pixport $version" ] || { echo "$bin says '$got'" >&2; exit 1; }
done
work=$(mktemp -d)
mkdir "$work/png" "$work/bmp"
# The PNGs are the BMPs' pictures: the palette PNG gives the 8-bit BMP's bytes, palette and
# tiles included, and the RGBA one the 24-bit BMP's RGB565, alpha playing no part.
(
  set -x
  pixport examples/sample8.png "$work/png/tiles.bin" -b8 -m8 -r1
  pixport examples/sample8.bmp "$work/bmp/tiles.bin" -b8 -m8 -r1
  pixport examples/sample8.png "$work/png/picture.bin"
  pixport examples/sample8.bmp "$work/bmp/picture.bin"
  pixport examples/sample32.png "$work/png/sprite.rgb565"
  pixport examples/sample24.bmp "$work/bmp/sprite.rgb565"
  pixport examples/sample32.png "$work/png/sprite.bgra" -B32 --preview="$work/sprite.png"
)
for f in tiles.bin tiles.map tiles.map.pal.bin picture.bin picture.bin.pal.bin sprite.rgb565; do
  cmp "$work/png/$f" "$work/bmp/$f"
done
[ "$(stat -c %s "$work/png/sprite.bgra")" -eq $((64 * 32 * 4)) ]
[ "$(head -c 8 "$work/sprite.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]
ls -l "$work/png" "$work/sprite.png"
rm -rf "$work"

section "what the other checks need"
tools/setup.sh --package mandoc man-db

section "man page: mandoc -Tlint, then man"
# mandoc also looks the pages named in SEE ALSO up among the installed manuals (and in its own
# database, which Debian does not keep); those notes are about the machine, not the page.
lint=$(mandoc -Tlint man/pixport.1 2>&1 |
  grep -v -e 'mandoc\.db lacks' -e 'referenced manual not found' || true)
if [ -n "$lint" ]; then
  echo "$lint" >&2
  exit 1
fi
page=/usr/share/man/man1/pixport.1.gz
[ -f "$page" ] || page=/usr/share/man/man1/pixport.1
manerr=$(mktemp)
rendered=$(MANWIDTH=80 man -P cat -l "$page" 2>"$manerr")
if [ -s "$manerr" ] || ! grep -q "^NAME" <<<"$rendered"; then
  cat "$manerr" >&2
  exit 1
fi
rm -f "$manerr"
sed -n '1,8p' <<<"$rendered"

section "completion, loaded on demand by bash-completion"
bash --norc --noprofile -c \
  'source /usr/share/bash-completion/bash_completion && _completion_loader pixport; complete -p pixport'

section "examples/cmake-consumer against the installed package"
consumer=build/consumer
rm -rf "$consumer"
cmake -S examples/cmake-consumer -B "$consumer" -G Ninja >/dev/null
found=$(sed -n 's/^pixport_DIR:PATH=//p' "$consumer/CMakeCache.txt")
[ "$found" = /usr/lib/cmake/pixport ] || { echo "the consumer found pixport in '$found'" >&2; exit 1; }
start=$(date +%s%N)
log=$(cmake --build "$consumer" 2>&1) || { echo "$log" >&2; exit 1; }
first=$((($(date +%s%N) - start) / 1000000))
echo "$log"
if grep -qi 'warning' <<<"$log"; then
  echo "package-check: the consumer's build gave a warning" >&2
  exit 1
fi
# The assets are what the tool makes from the same images.
cli=$(mktemp -d)
pixport examples/sample24.bmp "$cli/logo.rgb565" >/dev/null
pixport examples/sample8.bmp "$cli/tiles.bin" -b8 -m8 -r1 >/dev/null
pixport examples/sample8.bmp "$cli/tiles.h" -b8 -m8 -r1 --c-source >/dev/null
pixport examples/sample8.png "$cli/picture.bin" >/dev/null
pixport examples/sample32.png "$cli/sprite.rgb565" --transparent=F81F >/dev/null
pixport examples/sample32.png "$cli/sprite.bgra" -B32 >/dev/null
for f in logo.rgb565 tiles.bin tiles.map tiles.map.pal.bin tiles.h picture.bin picture.bin.pal.bin \
         sprite.rgb565 sprite.bgra; do
  cmp "$consumer/assets/$f" "$cli/$f"
done
rm -rf "$cli"
# The program holds the logo that .incbin embedded, and the one that includes tiles.h the
# tiles, the map file and the palette file the binary job writes.
"$consumer/firmware" | cmp - "$consumer/assets/logo.rgb565"
"$consumer/tile_dump" | cmp - <(cat "$consumer/assets/tiles.bin" "$consumer/assets/tiles.map" \
                                "$consumer/assets/tiles.map.pal.bin")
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
section "packages checked"

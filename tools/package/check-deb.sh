#!/usr/bin/env bash
# Builds the Debian package from a build folder (configured here, with the
# missing Debian packages installed, when it is not yet) and checks it: exactly the
# expected files (the two programs, the desktop entry, the icon, the manual
# pages; nothing of the tests or benchmarks) and the package's dependencies on
# the shared libraries the programs link (SimpleIni is compiled in from its
# header, so it is no dependency).
#   tools/package/check-deb.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ ! -f "$build/CPackConfig.cmake" ]; then
  tools/setup/install-deps.sh
  cmake -S . -B "$build"
fi

# The programs first: a changed CMakeLists.txt is taken in here, before cpack
# reads the CPack configuration of the build folder.
cmake --build "$build" -j2 --target TorvanCalcMB torvan-sim torvan_man_pages >/dev/null
# cpack builds what is out of date (all targets, as `make install` does) and
# installs into its own staging folder; after ./test.sh nothing is left to build.
rm -f "$build"/torvancalcmb_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}
shopt -s nullglob
debs=("$build"/torvancalcmb_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "check-deb: expected one package in $build, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
echo "check-deb: $deb"

fail=0
expected=$(printf '%s\n' \
  ./usr/bin/TorvanCalcMB \
  ./usr/bin/torvan-sim \
  ./usr/share/applications/TorvanCalcMB.desktop \
  ./usr/share/icons/hicolor/scalable/apps/TorvanCalcMB.svg \
  ./usr/share/man/man1/TorvanCalcMB.1.gz \
  ./usr/share/man/man1/torvan-sim.1.gz | sort)
# Every entry that is not a folder: files and links.
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "check-deb: the package's files differ from the expected list:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail=1
fi
for program in TorvanCalcMB torvan-sim; do
  mode=$(dpkg-deb -c "$deb" | awk -v p="./usr/bin/$program" '$6 == p { print $1 }')
  [ "$mode" = "-rwxr-xr-x" ] || { echo "check-deb: $program has mode '$mode'" >&2; fail=1; }
done

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = torvancalcmb ] || { echo "check-deb: Package is '$(field Package)'" >&2; fail=1; }
[ -n "$(field Maintainer)" ] || { echo "check-deb: no Maintainer" >&2; fail=1; }
[ -n "$(field Section)" ] || { echo "check-deb: no Section" >&2; fail=1; }
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libstdc++6 libc6; do
  grep -Fxq "$lib" <<<"$names" || { echo "check-deb: Depends lacks $lib: $depends" >&2; fail=1; }
done
if [ $fail -ne 0 ]; then
  echo "$info" >&2
  exit 1
fi
echo "check-deb: $(field Package) $(field Version) ($(field Architecture)), $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/' | wc -l) files"
echo "check-deb: Depends: $depends"

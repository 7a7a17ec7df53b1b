#!/usr/bin/env bash
# Builds the Debian package from a build folder (configured here, with the
# missing Debian packages installed, when it is not yet) and checks it: exactly the
# expected files (the two programs, the headless service's program, its
# systemd unit, the desktop entry, the icon, the manual pages; nothing of the
# tests or benchmarks), the unit's content, the maintainer scripts (shipped;
# none enables the unit, none calls systemctl but for daemon-reload, purge
# keeps the calibration records), lintian's verdict (no error or warning at
# --pedantic) and the package's dependencies on the shared
# libraries the programs link (SimpleIni is compiled in from its header, so it
# is no dependency) and on adduser (postinst creates the service's user).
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
cmake --build "$build" -j2 --target TorvanCalcMB torvancalcmb-service torvan-sim torvan_man_pages torvan_changelog >/dev/null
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
unit=./lib/systemd/system/torvancalcmb.service
service=./usr/libexec/torvancalcmb/torvancalcmb-service
programs=(./usr/bin/TorvanCalcMB ./usr/bin/torvan-sim "$service")
expected=$(printf '%s\n' \
  "${programs[@]}" \
  "$unit" \
  ./usr/share/applications/TorvanCalcMB.desktop \
  ./usr/share/icons/hicolor/scalable/apps/TorvanCalcMB.svg \
  ./usr/share/man/man1/TorvanCalcMB.1.gz \
  ./usr/share/man/man1/torvan-sim.1.gz \
  ./usr/share/doc/torvancalcmb/changelog.Debian.gz \
  ./usr/share/doc/torvancalcmb/copyright \
  ./usr/share/lintian/overrides/torvancalcmb | sort)
# Every entry that is not a folder: files and links.
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "check-deb: the package's files differ from the expected list:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail=1
fi
mode_of() { dpkg-deb -c "$deb" | awk -v p="$1" '$6 == p { print $1 }'; }
for program in "${programs[@]}"; do
  mode=$(mode_of "$program")
  [ "$mode" = "-rwxr-xr-x" ] || { echo "check-deb: $program has mode '$mode'" >&2; fail=1; }
done
mode=$(mode_of "$unit")
[ "$mode" = "-rw-r--r--" ] || { echo "check-deb: $unit has mode '$mode'" >&2; fail=1; }

# The unit as shipped: the headless service as its own user in group dialout,
# allowed to bind port 502, with its files in /var/lib/torvancalcmb; serial
# ports stay visible (no PrivateDevices). Only the administrator enables it:
# the package holds no enable link (any link shows above as an unexpected
# file) and no maintainer script runs an enable.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
unit_text=$(cat "$work/root/$unit" 2>/dev/null || true)
unit_has() {
  grep -Eq "$1" <<<"$unit_text" || { echo "check-deb: the unit lacks $2" >&2; fail=1; }
}
unit_has '^ExecStart=/usr/bin/TorvanCalcMB --service --files /var/lib/torvancalcmb$' \
  "ExecStart=/usr/bin/TorvanCalcMB --service --files /var/lib/torvancalcmb"
unit_has '^(User=[a-z]|DynamicUser=yes$)' "a User= or DynamicUser=yes"
unit_has '^SupplementaryGroups=(.* )?dialout( |$)' "SupplementaryGroups=dialout"
unit_has '^AmbientCapabilities=CAP_NET_BIND_SERVICE$' "AmbientCapabilities=CAP_NET_BIND_SERVICE"
unit_has '^CapabilityBoundingSet=CAP_NET_BIND_SERVICE$' "CapabilityBoundingSet=CAP_NET_BIND_SERVICE"
unit_has '^StateDirectory=torvancalcmb$' "StateDirectory=torvancalcmb"
unit_has '^Restart=on-failure$' "Restart=on-failure"
unit_has '^KillSignal=SIGTERM$' "KillSignal=SIGTERM"
unit_has '^TimeoutStopSec=' "a TimeoutStopSec="
unit_has '^ExecReload=/bin/kill -HUP \$MAINPID$' "ExecReload=/bin/kill -HUP \$MAINPID"
if grep -Eq '^PrivateDevices=(yes|true|on|1)$' <<<"$unit_text"; then
  echo "check-deb: the unit sets PrivateDevices, which hides the serial ports" >&2
  fail=1
fi
# systemd's own check, on the shipped unit with its program's path pointing
# into the unpacked package (the package is not installed here).
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/verify"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$work/root/usr/bin/|" "$work/root/$unit" \
    >"$work/verify/torvancalcmb.service"
  verify=$(systemd-analyze verify --man=no "$work/verify/torvancalcmb.service" 2>&1) || true
  if [ -n "$verify" ]; then
    echo "check-deb: systemd-analyze verify: $verify" >&2
    fail=1
  fi
  # The unit's exposure as systemd rates it (a figure, not a check).
  exposure=$(systemd-analyze security --offline=yes "$work/verify/torvancalcmb.service" 2>/dev/null |
    grep 'Overall exposure level' || true)
  [ -z "$exposure" ] || echo "check-deb: systemd-analyze security: ${exposure#*: }"
else
  echo "check-deb: no systemd-analyze; the unit was not verified by systemd"
fi
for script in postinst prerm postrm; do
  file="$work/control/$script"
  if [ ! -x "$file" ]; then
    echo "check-deb: the package has no executable $script" >&2
    fail=1
  elif ! sh -n "$file"; then
    echo "check-deb: $script is no valid shell script" >&2
    fail=1
  elif grep -v '^[[:space:]]*#' "$file" |
    grep -Eq '(systemctl|deb-systemd-helper)([^#]*[[:space:]])?(enable|reenable)([[:space:]]|$)'; then
    echo "check-deb: $script enables the unit" >&2
    fail=1
  fi
done

# systemd only through deb-systemd-helper and deb-systemd-invoke, but for
# the daemon-reload that Debian's own scripts run with systemctl.
for script in postinst prerm postrm; do
  if grep -v '^[[:space:]]*#' "$work/control/$script" | grep -w systemctl | grep -vq daemon-reload; then
    echo "check-deb: $script calls systemctl for more than daemon-reload" >&2
    fail=1
  fi
done
# Purge keeps the calibration records.
if ! grep -q "TorvanRecords.db" "$work/control/postrm"; then
  echo "check-deb: postrm does not keep TorvanRecords.db on purge" >&2
  fail=1
fi

# Debian's package checker, at its most demanding: any error or warning fails.
if command -v lintian >/dev/null; then
  lint=$(lintian --pedantic -I --tag-display-limit 0 "$deb" 2>&1) || true
  if [ -n "$lint" ]; then
    echo "check-deb: lintian --pedantic -I:"
    echo "$lint"
  fi
  if grep -Eq '^[EW]: ' <<<"$lint"; then
    echo "check-deb: lintian reports errors or warnings" >&2
    fail=1
  fi
else
  echo "check-deb: lintian is not installed (tools/setup/debian-packages.txt lists it)" >&2
  fail=1
fi

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = torvancalcmb ] || { echo "check-deb: Package is '$(field Package)'" >&2; fail=1; }
[ -n "$(field Maintainer)" ] || { echo "check-deb: no Maintainer" >&2; fail=1; }
[ -n "$(field Section)" ] || { echo "check-deb: no Section" >&2; fail=1; }
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for lib in adduser libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libqt6sql6 libqt6sql6-sqlite libstdc++6 libc6; do
  grep -Fxq "$lib" <<<"$names" || { echo "check-deb: Depends lacks $lib: $depends" >&2; fail=1; }
done
if [ $fail -ne 0 ]; then
  echo "$info" >&2
  exit 1
fi
echo "check-deb: $(field Package) $(field Version) ($(field Architecture)), $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/' | wc -l) files"
echo "check-deb: Depends: $depends"

#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree into a folder of
# its own, and checks what a user gets: the files in it, that the programs are
# stripped, hardened (hardening-check, when installed) and the manual pages
# compressed, the control fields, and that a second build a moment later is
# the same package, byte for byte.
# usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvikta-package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The file times of the package (scripts/package takes the last commit's).
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1796083200}"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package, found: ${debs[*]}"; exit 1; }
deb="${debs[0]}"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "orvikta_${version}_${arch}.deb" ] \
  || { echo "package named $(basename "$deb"), not orvikta_${version}_${arch}.deb"; exit 1; }

fail=0
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
for path in \
  /usr/bin/orvikta /usr/bin/orvikta-cut \
  /usr/share/applications/orvikta.desktop \
  /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/orvikta.png \
  /usr/share/icons/hicolor/scalable/apps/orvikta.svg \
  /usr/share/metainfo/example.zelvano.orvikta.metainfo.xml \
  /usr/share/man/man1/orvikta.1.gz /usr/share/man/man1/orvikta-cut.1.gz \
  /usr/share/doc/orvikta/copyright /usr/share/doc/orvikta/changelog.gz; do
  grep -qxF "$path" "$work/files" || { echo "missing from the package: $path"; fail=1; }
done
# Nothing outside /usr (no build paths, no /usr/local).
if grep -vE '^/usr(/|$)' "$work/files" | grep -vxF '/' | grep -q .; then
  echo "outside /usr:"; grep -vE '^/usr(/|$)' "$work/files" | grep -vxF '/'; fail=1
fi
grep -q '^/usr/local' "$work/files" && { echo "files under /usr/local"; fail=1; }

dpkg-deb -x "$deb" "$work/root"
for prog in orvikta orvikta-cut; do
  file -b "$work/root/usr/bin/$prog" | grep -q ', stripped' || { echo "$prog is not stripped"; fail=1; }
done
for gz in "$work/root"/usr/share/man/man1/*.gz "$work/root/usr/share/doc/orvikta/changelog.gz"; do
  gzip -t "$gz" || { echo "$gz is not gzip"; fail=1; }
done
grep -q '^License: Expat$' "$work/root/usr/share/doc/orvikta/copyright" \
  && grep -q '^ Permission is hereby granted' "$work/root/usr/share/doc/orvikta/copyright" \
  || { echo "the copyright file does not carry the Expat (MIT) licence"; fail=1; }

if command -v hardening-check >/dev/null; then
  hardening-check --quiet --nocfprotection "$work"/root/usr/bin/* || { echo "a program lacks a protection"; fail=1; }
fi

# Staged and packed again, over a second later: every time in it is fixed.
sleep 1.1
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/again" >"$work/cpack-again.log" 2>&1 \
  || { cat "$work/cpack-again.log"; exit 1; }
if ! cmp -s "$deb" "$work/again/$(basename "$deb")"; then
  echo "two builds of the package differ:"
  for d in "$deb" "$work/again/$(basename "$deb")"; do dpkg-deb -c "$d" | sha256sum; ar tv "$d"; done
  fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version" ] || { echo "Version: $(field Version), not $version"; fail=1; }
depends="$(field Depends)"
# Libraries come from the binaries; the font and the translations from the list.
for dep in fonts-arphic-uming qt6-translations-l10n libmpg123-0 libqt6widgets6 libsdl2-2.0-0; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || { echo "Depends lacks $dep: $depends"; fail=1; }
done
# Without Qt's Wayland platform the window cannot start on a Wayland-only desktop.
grep -qE "(^|, )qt6-wayland( |,|$)" <<<"$(field Recommends)" || { echo "Recommends lacks qt6-wayland: $(field Recommends)"; fail=1; }
# A long description: more than the summary line.
[ "$(field Description | wc -l)" -gt 3 ] || { echo "no long description"; fail=1; }
exit $fail

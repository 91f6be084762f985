#!/usr/bin/env bash
# Builds the Debian packages for each architecture and checks them, lintian included; fails on any
# lintian error or warning (the justified ones are overridden in cmake/debian/lintian-overrides).
#   scripts/packages.sh                  amd64 (preset default), armhf and arm64 (presets of their names)
#   scripts/packages.sh amd64            one of them
# The packages end up in build/packages/, build-armhf/packages/ and build-arm64/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(amd64 armhf arm64)
jobs=${JOBS:-4}
# What the packages hold; the tests are not needed for them.
targets=(rizodar7 hostemu devhost fieldsim tankmonitor devhost_man_page fieldsim_man_page debian_changelog)

bash scripts/setup.sh
status=0
for arch in "${archs[@]}"; do
  case "$arch" in
    amd64) preset=default; dir=build ;;
    armhf|arm64) preset=$arch; dir=build-$arch; bash scripts/setup-cross.sh "$arch" ;;
    *) echo "packages.sh: unknown architecture $arch (amd64, armhf, arm64)" >&2; exit 2 ;;
  esac
  echo "== $arch: build (preset $preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" --target "${targets[@]}"
  out=$dir/packages
  rm -rf "$out"
  echo "== $arch: cpack into $out"
  (cd "$dir" && cpack -B "$PWD/packages" >/dev/null)
  ls "$out"/*.deb
  echo "== $arch: checks and lintian"
  bash tests/sdk/check-packages.sh "$out" "$PWD/$dir" || status=1
done
exit $status

#!/usr/bin/env bash
# For every built architecture: the stripped size of rizodar7.so and the libraries it needs.
#   scripts/plugin-facts.sh        (after building the default, armhf and/or arm64 presets)
set -euo pipefail
cd "$(dirname "$0")/.."

strip_tool() {
  case "$(readelf -h "$1" | sed -n 's/.*Machine: *//p')" in
    ARM) echo arm-linux-gnueabihf-strip ;;
    AArch64) echo aarch64-linux-gnu-strip ;;
    *) echo strip ;;
  esac
}

found=0
for dir in build build-armhf build-arm64; do
  plugin=$dir/rizodar7.so
  [ -f "$plugin" ] || continue
  found=1
  stripped=$(mktemp)
  "$(strip_tool "$plugin")" -o "$stripped" "$plugin"
  machine=$(readelf -h "$plugin" | sed -n 's/.*Machine: *//p')
  needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
  printf '%-12s %-30s %8s bytes stripped   NEEDED: %s\n' "$dir" "$machine" "$(stat -c %s "$stripped")" "$needed"
  rm -f "$stripped"
done
[ "$found" = 1 ] || { echo "plugin-facts.sh: no built rizodar7.so; build a preset first" >&2; exit 1; }

#!/usr/bin/env bash
# For every built architecture: the stripped size of each plugin, the libraries it needs and the
# highest GLIBC_ and GLIBCXX_ symbol versions it asks for. Fails when a plugin needs a library other
# than the C and C++ runtimes, or a symbol version above the platform floor that
# docs/writing-a-device.md states (its line "**Platform floor:** ... `GLIBC_x` ... `GLIBCXX_y`").
#   scripts/plugin-facts.sh        (after building the default, armhf and/or arm64 presets)
set -euo pipefail
cd "$(dirname "$0")/.."

guide=docs/writing-a-device.md
floor_line=$(grep -m1 '^\*\*Platform floor:\*\*' "$guide") ||
  { echo "plugin-facts.sh: no \"**Platform floor:**\" line in $guide" >&2; exit 2; }
floor_glibc=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$floor_line" | head -1)
floor_glibcxx=$(grep -o 'GLIBCXX_[0-9][0-9.]*' <<<"$floor_line" | head -1)
[ -n "$floor_glibc" ] && [ -n "$floor_glibcxx" ] ||
  { echo "plugin-facts.sh: cannot read both versions from: $floor_line" >&2; exit 2; }
echo "platform floor ($guide): $floor_glibc $floor_glibcxx"

strip_tool() {
  case "$(readelf -h "$1" | sed -n 's/.*Machine: *//p')" in
    ARM) echo arm-linux-gnueabihf-strip ;;
    AArch64) echo aarch64-linux-gnu-strip ;;
    *) echo strip ;;
  esac
}

# The highest version with the given prefix (GLIBC_ or GLIBCXX_) that the plugin requires.
highest() {
  readelf -V --wide "$2" | sed -n "s/.*Name: \($1[0-9][0-9.]*\) .*/\1/p" | sort -V | tail -1
}

# True when version $1 lies above version $2 (same prefix).
above() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -1)" = "$1" ]
}

found=0
status=0
for dir in build build-armhf build-arm64; do
  for name in rizodar7 tankmonitor; do
    plugin=$dir/$name.so
    [ -f "$plugin" ] || continue
    found=1
    stripped=$(mktemp)
    "$(strip_tool "$plugin")" -o "$stripped" "$plugin"
    machine=$(readelf -h "$plugin" | sed -n 's/.*Machine: *//p')
    needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
    glibc=$(highest GLIBC_ "$plugin")
    glibcxx=$(highest GLIBCXX_ "$plugin")
    printf '%-12s %-16s %-30s %8s bytes stripped   %-14s %-16s NEEDED: %s\n' "$dir" "$name.so" "$machine" \
      "$(stat -c %s "$stripped")" "$glibc" "$glibcxx" "$needed"
    rm -f "$stripped"
    for lib in $needed; do
      case "$lib" in
        libstdc++.so.*|libgcc_s.so.*|libm.so.*|libc.so.*) ;;
        *) echo "  $plugin needs $lib: only the C and C++ runtimes may be NEEDED" >&2; status=1 ;;
      esac
    done
    if above "$glibc" "$floor_glibc"; then
      echo "  $plugin needs $glibc, above the platform floor $floor_glibc" >&2
      status=1
    fi
    if above "$glibcxx" "$floor_glibcxx"; then
      echo "  $plugin needs $glibcxx, above the platform floor $floor_glibcxx" >&2
      status=1
    fi
  done
done
[ "$found" = 1 ] || { echo "plugin-facts.sh: no built plugin; build a preset first" >&2; exit 1; }
exit $status

#!/usr/bin/env bash
# For every built architecture and plugin: the stripped size, the highest GLIBC_, GLIBCXX_ and
# CXXABI_ symbol versions it asks for, its hardening (fortified functions, immediate binding,
# read-only relocations, stack protector) and the libraries it needs. Fails when a plugin fails the
# SDK's ELF check (a library other than the C and C++ runtimes, or a symbol version above its
# architecture's runtime floor), or when the guide's "**Platform floor:**" line disagrees with the check.
#   scripts/plugin-facts.sh               the plugins of the default, armhf and arm64 builds
#   scripts/plugin-facts.sh PLUGIN.so...  these plugins
set -euo pipefail
cd "$(dirname "$0")/.."

check=cmake/sdk/check-plugin-elf.sh
guide=docs/writing-a-device.md
floor_line=$(grep -m1 '^\*\*Platform floor:\*\*' "$guide") ||
  { echo "plugin-facts.sh: no \"**Platform floor:**\" line in $guide" >&2; exit 2; }

plugins=("$@")
if [ ${#plugins[@]} -eq 0 ]; then
  for dir in build build-armhf build-arm64; do
    for name in rizodar7 tankmonitor; do
      [ -f "$dir/$name.so" ] && plugins+=("$dir/$name.so")
    done
  done
fi
[ ${#plugins[@]} -gt 0 ] || { echo "plugin-facts.sh: no built plugin; build a preset first" >&2; exit 1; }

arch_of() {
  case "$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')" in
    "Advanced Micro Devices X86-64") echo amd64 ;;
    ARM) echo armhf ;;
    AArch64) echo arm64 ;;
    *) echo unknown ;;
  esac
}

strip_tool() {
  case "$(arch_of "$1")" in
    armhf) echo arm-linux-gnueabihf-strip ;;
    arm64) echo aarch64-linux-gnu-strip ;;
    *) echo strip ;;
  esac
}

# The highest version with the given prefix (GLIBC_, GLIBCXX_ or CXXABI_) that the plugin requires.
highest() {
  local found
  found=$(readelf -V --wide "$2" | sed -n "s/.*Name: \($1[0-9][0-9.]*\) .*/\1/p" | sort -V | tail -1)
  echo "${found:--}"
}

# (grep reads all of its input: with -q it could stop early, and pipefail would count that a failure.)
yes_no() { if "$@" >/dev/null; then echo yes; else echo no; fi; }
calls() { readelf --dyn-syms --wide "$1" | awk '$7 == "UND" { print $8 }' | grep -E "$2"; }
bind_now() { readelf -d "$1" | grep -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'; }
relro() { readelf -l --wide "$1" | grep 'GNU_RELRO'; }

status=0
declare -A floor_shown=()
printf '%-6s %-28s %9s  %-12s %-15s %-13s %-7s %-8s %-5s %-5s %s\n' \
  arch plugin stripped GLIBC GLIBCXX CXXABI FORTIFY BIND_NOW RELRO SSP NEEDED
for plugin in "${plugins[@]}"; do
  [ -f "$plugin" ] || { echo "plugin-facts.sh: no file $plugin" >&2; status=1; continue; }
  arch=$(arch_of "$plugin")
  stripped=$(mktemp)
  "$(strip_tool "$plugin")" -o "$stripped" "$plugin"
  size=$(stat -c %s "$stripped")
  rm -f "$stripped"
  needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
  printf '%-6s %-28s %9s  %-12s %-15s %-13s %-7s %-8s %-5s %-5s %s\n' "$arch" "$plugin" "$size" \
    "$(highest GLIBC_ "$plugin")" "$(highest GLIBCXX_ "$plugin")" "$(highest CXXABI_ "$plugin")" \
    "$(yes_no calls "$plugin" '^__[a-z0-9_]+_chk@')" "$(yes_no bind_now "$plugin")" \
    "$(yes_no relro "$plugin")" "$(yes_no calls "$plugin" '^__stack_chk_fail@')" "$needed"
  floor=$(sh "$check" --floor "$plugin") || { status=1; continue; }
  floor_shown[$arch]=$floor
  for version in $floor; do
    [[ $floor_line == *"\`$version\`"* ]] ||
      { echo "  $guide: the floor line lacks \`$version\` ($arch's floor in $check)" >&2; status=1; }
  done
  verdict=$(sh "$check" "$plugin") || { sed 's/^/  /' <<<"$verdict" >&2; status=1; }
done
for arch in "${!floor_shown[@]}"; do
  echo "runtime floor $arch: ${floor_shown[$arch]}"
done | sort
exit $status

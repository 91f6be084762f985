#!/bin/sh
# Checks a device plugin's dynamic interface: it needs only the C and C++ runtimes (the host process
# provides everything else), exports get_providers alone, and asks for no symbol version above the
# runtime floor of its architecture, so that equipment with old runtimes loads it.
#   check-plugin-elf.sh [--delete-on-failure] PLUGIN.so
#   check-plugin-elf.sh --floor PLUGIN.so      prints the floor of the plugin's architecture
# --delete-on-failure removes a plugin that fails, so that a build step running the check is not
# taken as up to date the next time.
set -eu
usage() {
  echo "usage: check-plugin-elf.sh [--delete-on-failure | --floor] PLUGIN.so" >&2
  exit 2
}
delete=0
floor_only=0
case "${1:-}" in
  --delete-on-failure) delete=1; shift ;;
  --floor) floor_only=1; shift ;;
esac
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  usage
fi
plugin=$1
status=0

# The runtime floor: each architecture's first glibc version (what its oldest glibc offers), and
# GCC 5's libstdc++, the first with the C++11 string and list (GLIBCXX_3.4.21, CXXABI_1.3.9).
machine=$(readelf -h "$plugin" | sed -n 's/^ *Machine: *//p')
case "$machine" in
  "Advanced Micro Devices X86-64") floor_glibc=GLIBC_2.2.5 ;;
  ARM) floor_glibc=GLIBC_2.4 ;;
  AArch64) floor_glibc=GLIBC_2.17 ;;
  *) echo "$plugin: no runtime floor is known for machine \"$machine\"" >&2; exit 2 ;;
esac
floor="$floor_glibc GLIBCXX_3.4.21 CXXABI_1.3.9"
if [ $floor_only -eq 1 ]; then
  echo "$floor"
  exit 0
fi

needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    # The dynamic loader defines the stack protector's guard on ARM.
    libstdc++.so.*|libgcc_s.so.*|libm.so.*|libc.so.*|ld-linux*.so.*) ;;
    *) echo "$plugin: NEEDED $lib: a plugin may need only libstdc++, libgcc_s, libm, libc and the" \
            "dynamic loader; libraries the host provides must stay unlinked"; status=1 ;;
  esac
done

# Defined, non-local dynamic symbols (section index is a number, not UND).
exported=$(readelf --dyn-syms --wide "$plugin" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
if [ "$exported" != "get_providers" ]; then
  echo "$plugin: must export exactly get_providers; it exports:"
  echo "${exported:-(nothing)}" | sed 's/^/  /'
  status=1
fi
# Every needed version above the floor of its kind, with the symbols that ask for it.
versions=$(readelf -V --wide "$plugin" | sed -n 's/.*Name: \([A-Z]*_[0-9][0-9.]*\) .*/\1/p' | sort -u)
for limit in $floor; do
  kind=${limit%%_*}_
  for version in $versions; do
    case "$version" in "$kind"[0-9]*) ;; *) continue ;; esac
    [ "$version" != "$limit" ] || continue
    [ "$(printf '%s\n%s\n' "$version" "$limit" | sort -V | tail -n 1)" = "$version" ] || continue
    symbols=$(readelf --dyn-syms --wide "$plugin" | awk -v v="@$version" \
      '$1 ~ /^[0-9]+:$/ && index($8, v) { sub(/@.*/, "", $8); print $8 }' | sort -u | tr '\n' ' ')
    echo "$plugin: needs $version, above the runtime floor $limit, for: $symbols"
    status=1
  done
done

if [ $status -eq 0 ]; then
  echo "$plugin: ELF interface ok: NEEDED" $needed"; exports get_providers; within $floor"
elif [ $delete -eq 1 ]; then
  rm -f "$plugin"
  echo "$plugin: removed"
fi
exit $status

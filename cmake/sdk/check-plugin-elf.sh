#!/bin/sh
# Checks a device plugin's dynamic interface: it needs only the C and C++ runtimes (the host process
# provides everything else) and exports get_providers alone.
#   check-plugin-elf.sh [--delete-on-failure] PLUGIN.so
# --delete-on-failure removes a plugin that fails, so that a build step running the check is not
# taken as up to date the next time.
set -eu
delete=0
if [ "${1:-}" = --delete-on-failure ]; then
  delete=1
  shift
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: check-plugin-elf.sh [--delete-on-failure] PLUGIN.so" >&2
  exit 2
fi
plugin=$1
status=0

needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libstdc++.so.*|libgcc_s.so.*|libm.so.*|libc.so.*) ;;
    *) echo "$plugin: NEEDED $lib: a plugin may need only libstdc++, libgcc_s, libm and libc;" \
            "libraries the host provides must stay unlinked"; status=1 ;;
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
if [ $status -eq 0 ]; then
  echo "$plugin: ELF interface ok: NEEDED" $needed"; exports get_providers"
elif [ $delete -eq 1 ]; then
  rm -f "$plugin"
  echo "$plugin: removed"
fi
exit $status

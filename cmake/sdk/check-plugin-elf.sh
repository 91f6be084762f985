#!/bin/sh
# Checks a device plugin's dynamic interface: it needs only the C and C++ runtimes (the host process
# provides everything else) and exports get_providers alone.
#   check-plugin-elf.sh PLUGIN.so
set -eu
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: check-plugin-elf.sh PLUGIN.so" >&2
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
exit $status

#!/bin/sh
# The plugin's dynamic interface: it needs only the C and C++ runtimes, and exports only its entry.
set -eu
plugin=$1
status=0

needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libstdc++.so.*|libgcc_s.so.*|libm.so.*|libc.so.*) ;;
    *) echo "unexpected NEEDED library: $lib"; status=1 ;;
  esac
done
echo "$needed" | grep -q '^libc\.so' || { echo "libc is not NEEDED: $needed"; status=1; }

# Defined, non-local dynamic symbols (section index is a number, not UND).
exported=$(readelf --dyn-syms --wide "$plugin" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { print $8 }' | sort -u)
if [ "$exported" != "get_providers" ]; then
  echo "the plugin must export exactly get_providers, it exports:"
  echo "$exported"
  status=1
fi

# The host's operations, libmodbus and jsoncpp stay undefined, to be resolved from the host process.
undefined=$(readelf --dyn-syms --wide "$plugin" | awk '$7 == "UND" { print $8 }')
for symbol in modbus_connect modbus_read_registers _ZN10SMDVDevice6SendSPEiPKhjb _ZN4Json5Value13nullSingletonEv; do
  echo "$undefined" | grep -q "^$symbol" || { echo "expected an undefined reference to $symbol"; status=1; }
done
exit $status

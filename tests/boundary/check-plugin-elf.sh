#!/bin/sh
# The plugin's dynamic interface: the SDK's check (only the C and C++ runtimes NEEDED, get_providers
# the one export), then what this plugin in particular must leave to the host process.
#   check-plugin-elf.sh SDK-CHECK PLUGIN.so
set -eu
sdk_check=$1
plugin=$2
status=0
sh "$sdk_check" "$plugin" || status=1

readelf -d "$plugin" | grep -q '(NEEDED).*\[libc\.so' || { echo "libc is not NEEDED"; status=1; }

# The host's operations, libmodbus and jsoncpp stay undefined, to be resolved from the host process.
undefined=$(readelf --dyn-syms --wide "$plugin" | awk '$7 == "UND" { print $8 }')
for symbol in modbus_connect modbus_read_registers _ZN10SMDVDevice6SendSPEiPKhjb _ZN4Json5Value13nullSingletonEv; do
  echo "$undefined" | grep -q "^$symbol" || { echo "expected an undefined reference to $symbol"; status=1; }
done
exit $status

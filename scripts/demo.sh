#!/usr/bin/env bash
# The main job: builds the plugin and the bench host, then lets devhost poll the bundled field-device
# simulator for a few rounds and show every call the plugin makes into the host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target rizodar7 devhost fieldsim
# The report goes into the build folder, not the checkout; a --report of the caller comes last and wins.
exec build/devhost demo --report build/devhost-demo.html "$@"

#!/usr/bin/env bash
# The plugin's poll against a plain libmodbus loop on the same simulator, side by side in one run,
# and their ratio. Extra arguments go to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target poll_bench
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build/bench/poll_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
medians = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"}
plugin, plain = medians["PluginPoll/real_time"], medians["PlainLibmodbusPoll/real_time"]
print(f"median poll: plugin {plugin:.0f} us, plain libmodbus {plain:.0f} us, ratio {plugin / plain:.2f}")
PY

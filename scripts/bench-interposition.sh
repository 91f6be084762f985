#!/usr/bin/env bash
# devhost's interposed libmodbus calls against the library itself on a healthy poll, interleaved at
# random in one run; prints the ratio of the medians and the spread over the repetitions.
# Extra arguments go to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target interposition_bench
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build/bench/interposition_bench --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"])
plain, tapped = runs["StraightIntoLibmodbus"], runs["ThroughDevhostsDefinitions"]
def q(v, p):
    v = sorted(v); return v[min(len(v) - 1, int(p * len(v)))]
ratios = sorted(t / p for t, p in zip(tapped, plain))
print(f"healthy poll: libmodbus {statistics.median(plain):.1f} us, through devhost {statistics.median(tapped):.1f} us")
print(f"ratio of medians {statistics.median(tapped) / statistics.median(plain):.3f}; "
      f"per repetition pair median {statistics.median(ratios):.3f}, "
      f"10th..90th percentile {q(ratios, 0.1):.3f}..{q(ratios, 0.9):.3f} over {len(ratios)} repetitions")
PY

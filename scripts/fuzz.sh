#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the `fuzz` preset, build-fuzz/) and runs each one for
# FUZZ_SECONDS seconds (default 30) on a scratch copy of its seed corpus under
# build-fuzz/fuzz-run/<harness>/, so the committed corpus never changes; FUZZ_JOBS harnesses (default:
# one per core) run at once, each on one core. Prints the executions
# of every harness and exits non-zero if any harness reported a finding; the input that caused it
# is kept in build-fuzz/fuzz-run/<harness>/findings/ and the log next to it.
#   FUZZ_SECONDS=600 scripts/fuzz.sh         every harness for ten minutes
#   FUZZ_HARNESSES="fuzz_modbus" scripts/fuzz.sh   one harness only
#   FUZZ_JOBS=1 scripts/fuzz.sh              one harness after the other
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-30}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds, got '$seconds'" >&2
    exit 2
fi
jobs=${FUZZ_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
    echo "fuzz.sh: FUZZ_JOBS must be a whole number of harnesses at once, got '$jobs'" >&2
    exit 2
fi
harnesses=${FUZZ_HARNESSES:-$(cd "$root/fuzz/corpus" && ls -d fuzz_* | tr '\n' ' ')}

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

run_root="$root/build-fuzz/fuzz-run"
for harness in $harnesses; do
    if [ ! -x "$root/build-fuzz/fuzz/$harness" ]; then
        echo "fuzz.sh: no harness binary $root/build-fuzz/fuzz/$harness" >&2
        exit 2
    fi
done

# One harness on a scratch corpus; its exit status goes to $work/status.
fuzz_one() {
    local harness=$1 binary="$root/build-fuzz/fuzz/$1" work="$run_root/$1" status=0
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp "$root/fuzz/corpus/$harness/." "$work/corpus/" -R
    (cd "$work" && "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/findings/" "$work/corpus") >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

echo "== ${seconds}s each, $jobs at once: $harnesses"
running=0
for harness in $harnesses; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    fuzz_one "$harness" &
    running=$((running + 1))
done
wait

failed=()
for harness in $harnesses; do
    work="$run_root/$harness"
    status=$(cat "$work/status" 2>/dev/null || echo "unknown")
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    echo "$harness: executions ${executions:-unknown}, corpus $(ls "$work/corpus" | wc -l) entries, exit $status"
    if [ "$status" != 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
        failed+=("$harness")
        echo "$harness: FINDING, see $work/log and $work/findings/" >&2
        grep -m 20 -E 'ERROR|FUZZ_CHECK|SUMMARY|==[0-9]+==' "$work/log" >&2 || true
    fi
done

if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzz.sh: findings in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: no findings"

#!/usr/bin/env bash
# The whole test suite, from nothing: installs what is missing, builds every configuration and runs
# its tests. Stages (all by default, in this order):
#   default     the suite, normal build, then a short soak (scripts/soak.sh)
#   asan        the suite under AddressSanitizer + UndefinedBehaviorSanitizer, halting on the first error
#   tsan        the concurrency and devhost tests under ThreadSanitizer
#   fuzz        every libFuzzer harness for FUZZ_SECONDS (30) seconds
#   armhf       cross-built for 32-bit ARM, the suite under qemu-user
#   arm64       the same for 64-bit ARM (not in the default set; add it with --stages)
# Usage: scripts/test.sh [--stages default,asan,...]
set -euo pipefail
cd "$(dirname "$0")/.."

stages="default,asan,tsan,fuzz,armhf"
while [ $# -gt 0 ]; do
  case "$1" in
    --stages) stages="$2"; shift 2 ;;
    --stages=*) stages="${1#--stages=}"; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
declare -a summary=()

stage() {
  local name=$1; shift
  local start=$SECONDS
  echo "=== stage $name"
  "$@"
  summary+=("$name: passed in $((SECONDS - start)) s")
}

suite() {  # preset [ctest args...]
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

cross() {  # arch
  bash scripts/setup-cross.sh "$1"
  suite "$1"
}

want() { [[ ",$stages," == *",$1,"* ]]; }

setup_args=()
if want fuzz; then setup_args+=(--fuzz); fi
bash scripts/setup.sh "${setup_args[@]}"

if want default; then
  stage default suite default
  stage soak bash scripts/soak.sh --seconds 10 --period 0.02
fi
if want asan; then stage asan suite asan-ubsan; fi
if want tsan; then stage tsan suite tsan -L "concurrency|devhost"; fi
if want fuzz; then stage fuzz bash scripts/fuzz.sh; fi
for arch in armhf arm64; do
  if want "$arch"; then stage "$arch" cross "$arch"; fi
done

printf '%s\n' "${summary[@]}"

#!/usr/bin/env bash
# The whole test suite, from nothing: installs what is missing, builds every configuration and runs
# its tests. Stages (all by default, in this order):
#   default     the suite, normal build, then a short soak (scripts/soak.sh)
#   asan        the suite under AddressSanitizer + UndefinedBehaviorSanitizer, halting on the first error
#   tsan        the concurrency and devhost tests under ThreadSanitizer
#   fuzz        every libFuzzer harness for FUZZ_SECONDS (30) seconds
#   armhf       cross-built for 32-bit ARM, the suite under qemu-user
#   arm64       the same for 64-bit ARM (not in the default set: about 13 more minutes on 2 cores, and
#               CI must stay within 60; add it with --stages)
# A stage that leaves a process running fails the run, naming the process. The closing summary gives
# each stage's wall time.
# Usage: scripts/test.sh [--stages default,asan,...]
set -euo pipefail
cd "$(dirname "$0")/.."

stages="default,asan,tsan,fuzz,armhf"
while [ $# -gt 0 ]; do
  case "$1" in
    --stages) stages="$2"; shift 2 ;;
    --stages=*) stages="${1#--stages=}"; shift ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
declare -a summary=()
run_start=$SECONDS


# Every process a stage starts inherits this variable with the stage's own value, so a process it
# leaves behind is found even after it has been handed to init.
stage_variable=RIZODAR7_TEST_STAGE

# PID and command line of every process whose environment carries $stage_variable=$1.
processes_of() {
  local dir
  for dir in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$dir/environ" | grep -qxF "$stage_variable=$1"; } 2>/dev/null; then
      echo "  ${dir#/proc/} $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
    fi
  done
}

# Fails when the stage left processes running: names them, then stops them by PID. Processes that
# are on their way out get two seconds.
check_nothing_left() {  # name mark
  local left
  for _ in $(seq 20); do
    left=$(processes_of "$2")
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "test.sh: stage $1 left processes running:" >&2
  echo "$left" >&2
  awk '{ print $1 }' <<<"$left" | xargs kill 2>/dev/null || true
  exit 1
}

stage() {
  local name=$1; shift
  local start=$SECONDS mark="$name-$$-$RANDOM" status
  echo "=== stage $name"
  # Run as a plain command (not under || or if), so that errexit stays in force inside the stage.
  set +e
  (set -e; export "$stage_variable=$mark"; "$@")
  status=$?
  set -e
  check_nothing_left "$name" "$mark"
  if [ "$status" -ne 0 ]; then
    echo "test.sh: stage $name failed with exit status $status" >&2
    exit "$status"
  fi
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

# The stages build the same sources with different flags; ccache, where the machine keeps its cache,
# makes a later run's builds cheap. A clean clone still compiles everything it has not seen.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD"  # paths relative to the clone, so that another clone hits the cache
fi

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
echo "all stages passed in $((SECONDS - run_start)) s on $jobs core(s)"

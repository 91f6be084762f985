#!/usr/bin/env bash
# The demo's closing hint, run as it is printed: its fieldsim command in the background, then its
# devhost command, which must exit 0 (the sample's control sent, its rounds reached, its report
# written). In a scratch folder, so the run's journal and report land there.
#   demo-hint-test.sh DEVHOST
set -euo pipefail
devhost=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/demo-hint-XXXXXX")
sim=""
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$scratch"
timeout 60 "$devhost" demo --rounds 2 --period 0.1 >demo.out 2>&1 || { cat demo.out; fail "devhost demo"; }
start=$(sed -n 's/^demo: next: start a simulator with  \(.*\)  and, in another terminal,$/\1/p' demo.out)
run=$(sed -n 's/^demo:       run the sample config with  \(.*\)$/\1/p' demo.out)
[ -n "$start" ] && [ -n "$run" ] || { cat demo.out; fail "the demo's closing hint is not there"; }
echo "== $start"
bash -c "exec timeout 60 $start" >sim.out 2>&1 &
sim=$!
# The simulator listens once it says so; at most 10 s.
for _ in $(seq 100); do grep -q "listening on" sim.out 2>/dev/null && break; sleep 0.1; done
echo "== $run"
status=0
timeout 60 bash -c "$run" >run.out 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] || { cat sim.out run.out; fail "the hint's run exited $status"; }
[ -s run.html ] && [ -s run.jsonl ] || fail "the hint's run wrote no report or journal"
echo "demo hint: ok"

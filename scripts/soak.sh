#!/usr/bin/env bash
# Soak: devhost runs the built plugin against field-device simulators for a while, one healthy and
# three misbehaving (exception from register 60, connection closed at register 70, never
# answering) plus one address where nothing listens. At the end it prints, per device, rounds
# published and polls by outcome (from devhost's --summary-json), and devhost's resident memory and
# open descriptors after warm-up and at the end. Fails when devhost did not exit 0, the healthy
# device missed rounds, a faulty one published, or memory or descriptors grew.
#   scripts/soak.sh [--seconds S] [--period P] [--build DIR]     (default 120 s at 0.05 s)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=120 period=0.05 build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
awk -v s="$seconds" 'BEGIN { exit !(s >= 5) }' || { echo "soak.sh: --seconds must be 5 or more" >&2; exit 2; }
for program in devhost fieldsim rizodar7.so; do
  [ -e "$build/$program" ] || { echo "soak.sh: $build/$program missing; build first" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Starts a simulator in this shell, so that its PID reaches the cleanup trap; its output goes to
# $work/NAME.out, from which port_of reads the port it reports.
simulator() {
  local name=$1; shift
  "$build/fieldsim" --port 0 "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
}

# Prints the port simulator NAME reports, waiting at most five seconds for its listening line.
port_of() {
  local name=$1 port
  for _ in $(seq 100); do
    port=$(sed -n -E 's/.*(listening|refusing connections) on 127\.0\.0\.1:([0-9]*).*/\2/p' "$work/$name.out")
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    sleep 0.05
  done
  echo "soak.sh: fieldsim $name did not start:" >&2
  cat "$work/$name.out" >&2
  return 1
}

simulator healthy --moving
simulator exception --moving --exception-from 60
simulator closing --moving --close-at 70
simulator silent --silent
simulator refused --refuse
healthy=$(port_of healthy)
exception=$(port_of exception)
closing=$(port_of closing)
silent=$(port_of silent)
refused=$(port_of refused)

device() { echo "{\"dataId\": $1, \"ip\": \"127.0.0.1\", \"port\": $2}"; }
cat >"$work/soak.json" <<JSON
{"plugin": "$PWD/$build/rizodar7.so", "period": $period, "workdir": "$work",
 "devices": [$(device 1 "$healthy"), $(device 2 "$exception"), $(device 3 "$closing"),
             $(device 4 "$silent"), $(device 5 "$refused")]}
JSON

# Resident memory (KiB) and open descriptors of a process: the lowest of ten samples over half a
# second, since every device holds a connection while its poll runs.
usage() {
  local rss lowest_rss="" fds lowest_fds=""
  for _ in $(seq 10); do
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$1/status")
    fds=$(ls "/proc/$1/fd" | wc -l)
    if [ -z "$lowest_rss" ] || [ "$rss" -lt "$lowest_rss" ]; then lowest_rss=$rss; fi
    if [ -z "$lowest_fds" ] || [ "$fds" -lt "$lowest_fds" ]; then lowest_fds=$fds; fi
    sleep 0.05
  done
  echo "$lowest_rss $lowest_fds"
}

"$build/devhost" run "$work/soak.json" --duration "$seconds" --no-stdin --summary-json "$work/summary.json" \
  >"$work/devhost.out" 2>&1 &
devhost=$!
pids+=($devhost)
warmup=$(awk -v s="$seconds" 'BEGIN { w = s / 10; if (w < 2) w = 2; print w }')
sleep "$warmup"
read -r rss0 fds0 < <(usage "$devhost")
sleep "$(awk -v s="$seconds" -v w="$warmup" 'BEGIN { print s - 2 * w - 1 }')"
read -r rss1 fds1 < <(usage "$devhost")
status=0
wait "$devhost" || status=$?

echo "soak: ${seconds} s at a period of ${period} s, exit status $status"
failed=0
[ "$status" -eq 0 ] || { echo "soak: devhost exited $status:"; tail -n 20 "$work/devhost.out"; failed=1; }
if [ ! -s "$work/summary.json" ]; then
  echo "soak: devhost wrote no summary"
  exit 1
fi
expected=$(awk -v s="$seconds" -v p="$period" -v w="$warmup" 'BEGIN { print int((s - w) / p / 2) }')
# Device 1 is the healthy one; the others must not publish a single round.
/usr/bin/python3 - "$work/summary.json" "$expected" <<'PY' || failed=1
import json, sys
devices = json.load(open(sys.argv[1]))["devices"]
expected, ok = int(sys.argv[2]), True
for d in devices:
    outcomes = ", ".join(f"{name} {n}" for name, n in d["outcomes"].items())
    print(f"soak: device {d['dataId']}: {d['rounds']} round(s) published, {d['failed']} failed poll(s) "
          f"of {d['polls']} ({outcomes})")
for d in devices:
    if d["dataId"] == 1 and d["rounds"] < expected:
        print(f"soak: the healthy device published {d['rounds']}, expected at least {expected}")
        ok = False
    elif d["dataId"] != 1 and d["rounds"] != 0:
        print(f"soak: device {d['dataId']} published rounds from a faulty field device")
        ok = False
if sorted(d["dataId"] for d in devices) != [1, 2, 3, 4, 5]:
    print("soak: the summary does not list devices 1 to 5")
    ok = False
sys.exit(0 if ok else 1)
PY
echo "soak: devhost resident memory ${rss0} KiB after warm-up, ${rss1} KiB at the end"
echo "soak: devhost open descriptors ${fds0} after warm-up, ${fds1} at the end"
# At most one connection per device may be open when a sample is taken; a leak grows without end.
[ "$fds1" -le $((fds0 + 5)) ] || { echo "soak: descriptors grew"; failed=1; }
[ "$rss1" -le $((rss0 + 2048)) ] || { echo "soak: resident memory grew by more than 2 MiB"; failed=1; }
exit $failed

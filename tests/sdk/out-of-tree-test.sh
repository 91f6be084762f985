#!/usr/bin/env bash
# Installs the build to a fresh prefix, builds examples/tank-monitor against that prefix alone, and
# runs it in the installed devhost against two installed simulators: the journal must show alarms
# raised and cleared (mode 5), threshold checks and analog-output reports (mode 1). Then checks that
# the installed devhost finds the installed plugins by itself, from another directory.
#   out-of-tree-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sdk-test-XXXXXX")
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$scratch/prefix

echo "== install to $prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install"; }

echo "== configure and build examples/tank-monitor with CMAKE_PREFIX_PATH=$prefix only"
timeout 240 cmake -S "$source/examples/tank-monitor" -B "$scratch/example" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; fail "configuring the example against the installed SDK"; }
sdk_dir=$(sed -n 's/^rizodar7-sdk_DIR:PATH=//p' "$scratch/example/CMakeCache.txt")
[ "$sdk_dir" = "$prefix/share/cmake/rizodar7-sdk" ] || fail "the SDK package came from '$sdk_dir', not from $prefix"
timeout 240 cmake --build "$scratch/example" -j2 >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; fail "building the example"; }
grep -q "tankmonitor.so: ELF interface ok" "$scratch/build.log" || { cat "$scratch/build.log"; fail "the ELF check did not run"; }
plugin=$scratch/example/tankmonitor.so
[ -f "$plugin" ] || fail "no $plugin"
sh "$prefix/share/cmake/rizodar7-sdk/check-plugin-elf.sh" "$plugin"

# A plugin that breaks a rule fails its build, with the check's reason, and is not left behind.
#   project directory, plugin name, what the check must say
refused=(
  "linked-plugin linked NEEDED libmodbus.so"
  "newer-runtime-plugin newer needs GLIBC_2.25, above the runtime floor"
)
for case in "${refused[@]}"; do
  read -r project name reason <<<"$case"
  echo "== $project fails its build"
  timeout 240 cmake -S "$source/tests/sdk/$project" -B "$scratch/$project" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$scratch/$project-configure.log" 2>&1 || { cat "$scratch/$project-configure.log"; fail "configuring $project"; }
  if timeout 240 cmake --build "$scratch/$project" >"$scratch/$project-build.log" 2>&1; then
    fail "$project was built without complaint"
  fi
  grep -qF "$reason" "$scratch/$project-build.log" || { cat "$scratch/$project-build.log"; fail "no \"$reason\""; }
  [ ! -f "$scratch/$project/$name.so" ] || fail "the refused $name.so was left behind"
done

# Starts a simulator on a port of the OS's choice and sets the variable named $1 to that port, which
# its first line names. Its PID goes to sims for the cleanup.
start_sim() {
  local fd line
  exec {fd}< <(exec "$prefix/bin/fieldsim" --port 0 --moving --duration 120)
  sims+=($!)
  read -r -t 20 -u "$fd" line || fail "fieldsim did not start"
  [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]] || fail "fieldsim said: $line"
  printf -v "$1" '%s' "${BASH_REMATCH[1]}"
}
start_sim port1
start_sim port2

echo "== run the example in the installed devhost (simulators on $port1 and $port2)"
run=$scratch/run
mkdir -p "$run/ini"
cp "$prefix/share/rizodar7/examples/ini/tankmonitor.ini" "$run/ini/"
sed -e "s/\"port\": 1502/\"port\": $port1/" -e "s/\"port\": 1503/\"port\": $port2/" \
  "$prefix/share/rizodar7/examples/tank-monitor.json" >"$run/devices.json"
grep -q "\"port\": $port2" "$run/devices.json" || fail "the sample config no longer names ports 1502 and 1503"
(cd "$run" && timeout 120 "$prefix/bin/devhost" run devices.json --plugin "$plugin" --rounds 16 --period 0.05 \
   --duration 60 --no-stdin --journal journal.jsonl >devhost.out 2>&1) ||
  { cat "$run/devhost.out"; fail "devhost run"; }
grep -qE "^devhost: plugin $plugin \(build id [0-9a-f]+\)$" "$run/devhost.out" || fail "devhost did not say it took $plugin"

/usr/bin/python3 - "$run/journal.jsonl" <<'PY' || fail "the journal lacks the alarm traffic"
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
raised, cleared, ao, checks = set(), set(), 0, 0
for e in entries:
    if e["call"] == "CheckThresholdBool":
        key = (e["device"], e["alarmId"])
        if e["state"]:
            raised.add(key)
            assert e["desc"].startswith("当前值") and ("高于阈值:" in e["desc"] or "低于阈值:" in e["desc"]), e
        elif key in raised:
            cleared.add(key)
            assert e["desc"] == "", e
    elif e["call"] == "CheckAOReport":
        ao += 1
    elif e["call"] == "CheckThreshold":
        checks += 1
print(f"raised {sorted(raised)}, cleared {sorted(cleared)}, {checks} threshold checks, {ao} AO reports")
ok = True
for what, found in (("an alarm raised", raised), ("an alarm raised and then cleared", cleared),
                    ("a threshold check", checks), ("an analog-output report", ao)):
    if not found:
        print("missing:", what)
        ok = False
sys.exit(0 if ok else 1)
PY

echo "== the installed devhost finds the installed plugins by itself, from another directory"
cd "$scratch"
timeout 60 "$prefix/bin/devhost" demo --rounds 2 --period 0.05 >demo.out 2>&1 || { cat demo.out; fail "devhost demo"; }
grep -qE "^devhost: plugin $prefix/lib/rizodar7/plugins/rizodar7.so \(build id [0-9a-f]+\)$" demo.out ||
  { cat demo.out; fail "devhost demo did not take the installed rizodar7.so"; }
timeout 60 "$prefix/bin/devhost" demo --alarms --period 0.05 >alarms.out 2>&1 || { cat alarms.out; fail "devhost demo --alarms"; }
grep -qE "^devhost: plugin $prefix/lib/rizodar7/plugins/tankmonitor.so \(build id [0-9a-f]+\)$" alarms.out ||
  { cat alarms.out; fail "devhost demo --alarms did not take the installed tankmonitor.so"; }
grep -q "raised   当前值.*高于阈值:" alarms.out || { cat alarms.out; fail "no raised alarm listed"; }
grep -q "cleared  at " alarms.out || { cat alarms.out; fail "no cleared alarm listed"; }
grep -Eq " [1-9][0-9]* analog-output report" alarms.out || { cat alarms.out; fail "no analog-output report counted"; }
echo "PASS"

#!/usr/bin/env bash
# Benchmarks, each measured side by side in one run and printed as ratios with their spread
# (median over repetitions, then the smallest and largest per-repetition ratio), then one table.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/bench.sh [--quick] [--help]

  a  poll wall time, plugin / plain libmodbus loop, interleaved (Google Benchmark random interleaving)
     client instructions per poll, plugin + host emulation / plain loop (callgrind)
  b  round cost per entry for modes 1 and 5 at N = 10, 100, 1000, 10000, ratio 10k / 100
     (instructions under callgrind; interleaved timings where valgrind is missing)
  c  100 lockstep clients against one fieldsim endpoint: failed polls, achieved / requested
  d  devhost with 100, 1000 and 5000 devices against one multi-device fieldsim: polls achieved /
     requested, RSS and virtual memory per device, CPU per poll / the plain loop's (needs
     fieldsim --devices and devhost --max-in-flight; skipped with the reason otherwise)

value is the median over repetitions (for devhost the mean over devices); min..max is the range of the
per-repetition (per-device) ratios. Instruction counts are of this process only: the simulator runs apart.
--quick  fewer repetitions and shorter runs, for a check that everything runs.
Builds the default preset first. Exit status 0 when every part ran or was skipped with a reason.
EOF
}

quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target poll_bench poll_cost round_cost lockstep_clients fieldsim devhost rizodar7 \
  >/dev/null

if [ $quick -eq 1 ]; then
  reps=3; polls=50; rounds=5; lockstep_rounds=3; devhost_seconds=4
else
  reps=20; polls=200; rounds=20; lockstep_rounds=10; devhost_seconds=15
fi
cores=$(nproc)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
rows="$work/rows.tsv"
: >"$rows"
row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$rows"; }

# Median, min and max of the numbers on standard input, one per line.
spread() {
  python3 -c '
import statistics, sys
v = [float(x) for x in sys.stdin.read().split()]
print(f"{statistics.median(v):.3f} {min(v):.3f} {max(v):.3f}" if v else "nan nan nan")'
}

# Starts fieldsim with the given arguments; sets fieldsim_pid and fieldsim_ports (one per device)
# once it printed `expect` listening lines, within 20 s.
start_fieldsim() {
  local expect=$1; shift
  local out="$work/fieldsim.$RANDOM.out"
  build/fieldsim "$@" >"$out" 2>&1 &
  fieldsim_pid=$!
  pids+=("$fieldsim_pid")
  local waited=0
  while [ "$(grep -c 'listening on' "$out" || true)" -lt "$expect" ]; do
    if ! kill -0 "$fieldsim_pid" 2>/dev/null || [ $waited -ge 200 ]; then
      echo "bench.sh: fieldsim $* did not start:" >&2; cat "$out" >&2; return 1
    fi
    sleep 0.1; waited=$((waited + 1))
  done
  fieldsim_ports=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\).*/\1/p' "$out")
}
stop_fieldsim() {
  kill "$fieldsim_pid" 2>/dev/null || true
  wait "$fieldsim_pid" 2>/dev/null || true
}

values=$(seq -s, 1001 1026)
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1

# --- a: the poll against the plain loop ------------------------------------------------------------
echo "== a: poll, plugin vs plain libmodbus loop"
build/bench/poll_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=$reps \
  --benchmark_out="$work/poll.json" --benchmark_out_format=json --benchmark_format=console >/dev/null \
  2>"$work/poll_bench.log"
python3 - "$work/poll.json" >"$work/poll-ratios" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/")[0], {})[b.get("repetition_index", 0)] = b["real_time"]
plain, plugin = runs["PlainLibmodbusPoll"], runs["PluginPoll"]
for i in sorted(plain):
    print(plugin[i] / plain[i])
PY
read -r med lo hi < <(spread <"$work/poll-ratios")
row "poll wall, plugin / plain loop (interleaved, $reps reps)" "$med" "$lo..$hi" "<= 1.02"

start_fieldsim 1 --port 0 --values "$values"
port=$fieldsim_ports
build/bench/poll_cost "$port" "$polls" "$reps" 2>"$work/cpu.txt" >/dev/null
# In full: spread rounds to three places, and a poll costs well under a millisecond.
plain_cpu=$(awk '$1 == "plain" { print $4 }' "$work/cpu.txt" |
  python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.stdin.read().split()))')
if [ $have_valgrind -eq 1 ]; then
  mkdir -p "$work/cg-poll"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg-poll/out.%p" \
    build/bench/poll_cost "$port" "$polls" "$reps" >/dev/null 2>"$work/cg-poll.log"
  python3 - "$work/cg-poll" "$polls" >"$work/poll-instr" <<'PY'
import glob, re, sys
counts = {}
for path in glob.glob(sys.argv[1] + "/out.*"):
    text = open(path).read()
    m = re.search(r"^desc: Trigger: Client Request: (\S+) (\d+)$", text, re.M)
    if m:
        counts.setdefault(m.group(1), {})[int(m.group(2))] = int(re.search(r"^summary: (\d+)", text, re.M).group(1))
polls = int(sys.argv[2])
for rep in sorted(counts["plain"]):
    print(counts["plain"][rep] / polls, counts["plugin"][rep] / polls, counts["plugin-subscribed"][rep] / polls)
PY
  read -r plain_i _ _ < <(awk '{ print $1 }' "$work/poll-instr" | spread)
  read -r med lo hi < <(awk '{ print $2 / $1 }' "$work/poll-instr" | spread)
  row "client instructions per poll, plugin+host emulation / plain loop ($(printf %.0f "$plain_i") per plain poll)" \
    "$med" "$lo..$hi" "<= 1.10"
  read -r med lo hi < <(awk '{ print $3 / $1 }' "$work/poll-instr" | spread)
  row "  same, host emulation with one journal subscriber (as devhost runs)" "$med" "$lo..$hi" "-"
else
  row "client instructions per poll, plugin+host emulation / plain loop" "skipped: valgrind not installed" "" "<= 1.10"
fi
stop_fieldsim

# --- b: round cost per entry -----------------------------------------------------------------------
echo "== b: round cost per entry, modes 1 and 5"
if [ $have_valgrind -eq 1 ]; then
  mkdir -p "$work/cg-round"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg-round/out.%p" \
    build/bench/round_cost "$rounds" 3 >/dev/null 2>"$work/round.log"
  unit="instructions"
  python3 - "$work/cg-round" "$rounds" >"$work/round-cost" <<'PY'
import glob, re, sys
for path in glob.glob(sys.argv[1] + "/out.*"):
    text = open(path).read()
    m = re.search(r"^desc: Trigger: Client Request: mode(\d) (\d+) (\d+)$", text, re.M)
    if m:
        total = int(re.search(r"^summary: (\d+)", text, re.M).group(1))
        print(m.group(1), m.group(2), m.group(3), total / int(sys.argv[2]))
PY
else
  unit="ns"
  build/bench/round_cost "$rounds" "$reps" 2>"$work/round.log" >/dev/null
  awk '{ print $1, $2, $3, $5 }' "$work/round.log" >"$work/round-cost"
fi
for mode in 1 5; do
  # Per entry: the round with N entries less the same round with none, over N, per repetition.
  python3 - "$work/round-cost" "$mode" >"$work/round-$mode" <<'PY'
import sys
cost = {}
for line in open(sys.argv[1]):
    mode, n, rep, per_round = line.split()
    if mode == sys.argv[2]:
        cost[(int(n), int(rep))] = float(per_round)
for rep in sorted({r for _, r in cost}):
    per = {n: (cost[(n, rep)] - cost[(0, rep)]) / n for n in (10, 100, 1000, 10000)}
    print(per[10], per[100], per[1000], per[10000], per[10000] / per[100])
PY
  per_n=$(python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
print(" / ".join(f"{statistics.median(r[i] for r in rows):.0f}" for i in range(4)))' "$work/round-$mode")
  read -r med lo hi < <(awk '{ print $5 }' "$work/round-$mode" | spread)
  row "mode-$mode $unit per entry at N=10/100/1k/10k: $per_n; ratio 10k/100" "$med" "$lo..$hi" "<= 1.10"
done

# --- c: one endpoint, 100 lockstep clients ---------------------------------------------------------
echo "== c: 100 lockstep clients on one fieldsim endpoint"
start_fieldsim 1 --port 0 --values "$values"
build/bench/lockstep_clients 127.0.0.1 "$fieldsim_ports" 100 "$lockstep_rounds" 1 >"$work/lockstep.txt"
stop_fieldsim
read -r med lo hi < <(awk '{ print $4 / $6 }' "$work/lockstep.txt" | spread)
failed=$(awk '{ ok += $4; all += $6 } END { printf "%.1f", 100 * (all - ok) / all }' "$work/lockstep.txt")
row "100 lockstep clients, one endpoint: polls ok / requested per round ($failed% failed)" "$med" "$lo..$hi" "1 (0 failed)"

# --- d: devhost at scale ---------------------------------------------------------------------------
echo "== d: devhost with 100, 1000, 5000 devices"
why=""
# The help texts are read whole first: grep -q stopping early would fail the pipe under pipefail.
fieldsim_help=$(build/fieldsim --help 2>&1 || true)
devhost_help=$(build/devhost run --help 2>&1 || true)
if ! grep -q -- '--devices' <<<"$fieldsim_help"; then
  why="fieldsim has no --devices (one process serving many devices)"
elif ! grep -q -- '--max-in-flight' <<<"$devhost_help"; then
  why="devhost run has no --max-in-flight (bounded worker pool with staggered starts)"
fi
if [ -n "$why" ]; then
  row "devhost polls achieved / requested, RSS and VM per device, CPU per poll" "skipped: $why" "" ""
else
  mkdir -p "$work/devhost/ini/rarovu"
  # Runs devhost on $1 devices of one fieldsim for $2 s and writes the outcome to $3 as JSON: published
  # rounds per device, peak RSS and VM (KiB), CPU seconds, polls, exit status.
  run_devhost() {
    local n=$1 seconds=$2 result=$3
    start_fieldsim "$n" --devices "$n" --port 0 --values "$values"
    python3 - "$n" "$fieldsim_ports" >"$work/devhost/config.json" <<'PY'
import json, sys
ports = sys.argv[2].split()
print(json.dumps({"period": 1.0, "workdir": ".", "devices": [
    {"dataId": i + 1, "ip": "127.0.0.1", "port": int(p), "socketId": -1, "settings": {"appSetting": {"b_mode": 3}}}
    for i, p in enumerate(ports[:int(sys.argv[1])])]}))
PY
    python3 - "$seconds" "$work/devhost" "$result" "$fieldsim_pid" <<'PY'
import json, os, re, subprocess, sys, time
seconds, workdir = float(sys.argv[1]), sys.argv[2]
out = open(workdir + "/run.out", "w")
child = subprocess.Popen(["build/devhost", "run", workdir + "/config.json", "--workdir", workdir,
                          "--duration", str(seconds), "--no-stdin"], stdout=out, stderr=subprocess.STDOUT)
peak_rss = peak_vm = 0
deadline = time.monotonic() + seconds + 120
while True:
    try:
        status = open(f"/proc/{child.pid}/status").read()
        peak_rss = max(peak_rss, int(re.search(r"VmHWM:\s+(\d+)", status).group(1)))
        peak_vm = max(peak_vm, int(re.search(r"VmPeak:\s+(\d+)", status).group(1)))
    except (OSError, AttributeError):
        pass
    pid, status, usage = os.wait4(child.pid, os.WNOHANG)
    if pid != 0:
        break
    if time.monotonic() > deadline:
        child.kill()
    time.sleep(0.2)
try:
    fields = open(f"/proc/{sys.argv[4]}/stat").read().rsplit(")", 1)[1].split()
    server_cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
except OSError:
    server_cpu = float("nan")
runs = re.findall(r"device (\d+): (\d+) round\(s\) published, \d+ failed poll\(s\) of (\d+)",
                  open(workdir + "/run.out").read())
json.dump({"published": {d: int(p) for d, p, _ in runs}, "polls": sum(int(t) for _, _, t in runs),
           "rss": peak_rss, "vm": peak_vm, "cpu": usage.ru_utime + usage.ru_stime, "server_cpu": server_cpu,
           "exit": os.waitstatus_to_exitcode(status)}, open(sys.argv[3], "w"))
PY
    stop_fieldsim
  }
  # Rates come from a short and a long run of the same devices: their difference leaves out start-up,
  # the staggered first period and shutdown.
  short=$((devhost_seconds / 3))
  run_devhost 1 "$devhost_seconds" "$work/devhost/base.json"
  for n in 100 1000 5000; do
    run_devhost "$n" "$short" "$work/devhost/short.json"
    run_devhost "$n" "$devhost_seconds" "$work/devhost/long.json"
    python3 - "$n" "$short" "$devhost_seconds" "$plain_cpu" "$work/devhost" >>"$rows" <<'PY'
import json, sys
n, short, long, plain_cpu, d = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
a, b, base = (json.load(open(f"{d}/{name}.json")) for name in ("short", "long", "base"))
window = long - short
rates = [(b["published"].get(dev, 0) - a["published"].get(dev, 0)) / window for dev in b["published"]]
achieved = sum(rates) / n if rates else 0.0
cpu_per_poll = (b["cpu"] - a["cpu"]) / max(b["polls"] - a["polls"], 1)
cores = (b["cpu"] - a["cpu"] + b["server_cpu"] - a["server_cpu"]) / window
print(f"devhost {n} devices: published / requested per second (exits {a['exit']}, {b['exit']}; "
      f"{len(rates)} devices in the summary; devhost and fieldsim use {cores:.1f} cores)\t{achieved:.3f}\t{min(rates, default=0):.2f}..{max(rates, default=0):.2f}\t>= 0.99")
print(f"  RSS / VM per device, KiB\t{(b['rss'] - base['rss']) // n} / {(b['vm'] - base['vm']) // n}\t\t<= 20 / <= 1024")
print(f"  devhost CPU per poll / plain loop's ({plain_cpu * 1e3:.3f} ms)\t{cpu_per_poll / plain_cpu:.2f}\t\t<= 1.1")
PY
  done
fi

echo
echo "benchmarks on $cores core(s), $(date -u '+%Y-%m-%d %H:%M UTC')$([ $quick -eq 1 ] && echo ', --quick')"
python3 - "$rows" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
measured = [r for r in rows if not r[1].startswith("skipped:")]
head = ("figure", "value", "min..max", "target")
width = [max(len(r[i]) for r in measured + [head]) for i in range(4)]
for r in [head] + measured:
    print("  ".join(c.ljust(w) for c, w in zip(r, width)).rstrip())
for r in rows:
    if r[1].startswith("skipped:"):
        print(f"{r[0]}: {r[1]}")
PY

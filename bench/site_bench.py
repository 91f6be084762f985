#!/usr/bin/python3
"""Benchmarks of the plugin, fieldsim and devhost, printed as one table of ratios.

Every figure is measured side by side in one run, its repetitions interleaved with those of what it
is compared with, and printed with its spread: the median over repetitions, then the smallest and
largest per-repetition ratio. devhost's own figures come from its --summary-json file.
"""
import argparse
import datetime
import json
import os
import re
import resource
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
VALUES = ",".join(str(v) for v in range(1001, 1027))  # register 75 not 0, as poll_cost checks
DEVICE_COUNTS = (100, 1000, 5000)
TARGETS = ["poll_bench", "poll_cost", "round_cost", "lockstep_clients", "reconnecting_loop", "fieldsim", "devhost", "rizodar7"]

DESCRIPTION = """\
  a  poll wall time, plugin / plain libmodbus loop, interleaved (Google Benchmark random interleaving)
     client instructions per poll, plugin + host emulation / plain loop (callgrind)
  b  round cost per entry for modes 1 and 5 at N = 10, 100, 1000, 10000, ratio 10k / 100
     (instructions under callgrind; interleaved timings where valgrind is missing)
  c  100 lockstep clients against one fieldsim endpoint: failed polls, achieved / requested
  e  fieldsim with N = 2000 and 15000 idle connections on one device: median poll of that device /
     median poll of a device of the same process without them, polls interleaved, fresh idle
     connections each repetition (inside fieldsim's idle bound, so they are still open)
  d  devhost with 100, 1000 and 5000 devices against one multi-device fieldsim: polls achieved /
     requested, RSS and virtual memory per device, CPU per poll / the plain loop's, the plain loop
     measured before each devhost run (needs fieldsim --devices and devhost --max-in-flight and
     --summary-json; skipped with the reason otherwise)
  f  reading a packet capture of 1000 devices polled every 2 s for 60 s / reading the journal of the
     same polls (synthetic: bench/make_site_capture.py writes both), reads interleaved; the reader's
     peak RSS for it / the journal reader's, and for it / for one of 20 s, against the ratio of
     their file sizes (the file is streamed, not held; the polls read are); skipped where the build
     reads no captures

  p  devhost, collectd's modbus plugin (/usr/sbin/collectd: 26 single-register reads per device, 16 read
     threads, no write or log plugin) and bench/reconnecting_loop (connect, 26 single reads, close, 16
     threads), each on a fresh fieldsim site of 100 and 1000 devices, a period of 1 s: CPU per answered
     poll (user + system from wait4; polls = requests fieldsim answered / 26) as ratios, of a run of
     6 s (40 with --long) less one of a third of that, so that start-up and shutdown drop out;
     connections and requests per poll from fieldsim's counters, RSS per device (peak RSS at 1000 less
     at 100, over 900); then devhost --journal against devhost at 1000 in pairs (4, or 8 with --long,
     of at most 15 s each). With two cores for each simulator and each peer (12 cores for the three
     peers, 8 for a journal pair) the peers compared run at the same time, each with its simulator on
     cores of its own, and which peer gets which cores turns each repetition; otherwise one after the
     other, a different one first each repetition, fieldsim and the peer on separate halves of the
     cores where there are 4 or more (for k too)
  i  fieldsim with 1000 devices and no client: CPU seconds per second
  k  one devhost and the plain loop on a 10,000-device site, period 5 s (skipped while fieldsim idles
     above 0.05 CPU-s/s for 1000 devices)

Figures with a target say "met" or "MISSED" against it.
value is the median over repetitions (for devhost's rate the median of the mean over devices);
min..max is the range of the per-repetition (for the rate: per-device) ratios. Instruction counts
are of this process only: the simulator runs apart. The table's head gives the share of these cores'
time the hypervisor gave to other guests while the parts ran (steal, from /proc/stat): on a shared
virtual machine the figures move with it. Builds the default preset first.
Exit status 0 when every part ran or was skipped with a reason; 1 when one failed (the table still
has the figures of the parts before it)."""


class Settings:
    def __init__(self, quick, long_runs):
        self.quick = quick
        self.peer_reps = 3
        self.peer_seconds = 40 if long_runs else 6
        self.journal_pairs = 8 if long_runs else 4
        self.reps = 3 if quick else 20
        self.polls = 50 if quick else 200
        self.rounds = 5 if quick else 20
        self.lockstep_rounds = 3 if quick else 10
        self.idle_polls = 20 if quick else 50
        self.devhost_seconds = 4 if quick else 15
        self.devhost_reps = 2 if quick else 3


class BenchError(Exception):
    pass


def spread(values):
    return statistics.median(values), min(values), max(values)


class Table:
    """Rows of figure, value, min..max and target; skipped figures are listed below the table."""

    def __init__(self):
        self.rows = []
        self.skipped = []

    def ratio(self, figure, values, target, digits=3):
        med, lo, hi = spread(values)
        self.rows.append((figure, f"{med:.{digits}f}", f"{lo:.{digits}f}..{hi:.{digits}f}", target))

    def row(self, figure, value, span, target):
        self.rows.append((figure, value, span, target))

    def skip(self, figure, why):
        self.skipped.append(f"{figure}: skipped: {why}")

    def print(self):
        head = ("figure", "value", "min..max", "target")
        width = [max(len(r[i]) for r in self.rows + [head]) for i in range(4)]
        for r in [head] + self.rows:
            print("  ".join(c.ljust(w) for c, w in zip(r, width)).rstrip())
        for line in self.skipped:
            print(line)


def run(argv, work, log, timeout=1800, **kwargs):
    """Runs a program to its end; its standard error goes to work/log, shown when it fails."""
    with open(work / log, "w") as err:
        done = subprocess.run([str(a) for a in argv], stderr=err, timeout=timeout, **kwargs)
    if done.returncode != 0:
        raise BenchError(f"{argv[0]} exited {done.returncode}:\n{(work / log).read_text()[-2000:]}")
    return done


def pinned(cores):
    """A preexec_fn that keeps the child on `cores` (None: wherever this process may run)."""
    return (lambda: os.sched_setaffinity(0, cores)) if cores else None


def core_sets(count):
    """`count` equal sets of this process's cores, at least two cores each; None where there are too few.
    The simulator and the measured peer each get a set of their own, so that the simulator's wake-ups do
    not preempt the peer and show up in its CPU time."""
    cores = sorted(os.sched_getaffinity(0))
    n = len(cores) // count
    return [set(cores[i * n:(i + 1) * n]) for i in range(count)] if n >= 2 else None


def cpu_per_poll(steady):
    return steady["cpu"] / max(steady["polls"], 1)


class Fieldsim:
    """One simulator process with `devices` listening ports, stopped (by its own pid) on leaving."""

    def __init__(self, work, args, devices, cores=None):
        self.out = work / f"fieldsim.{time.monotonic_ns()}.out"
        with open(self.out, "w") as out:
            self.process = subprocess.Popen([str(BUILD / "fieldsim"), *map(str, args)], stdout=out,
                                            stderr=subprocess.STDOUT, preexec_fn=pinned(cores))
        deadline = time.monotonic() + 20 + devices / 200  # binding 10,000 ports takes about 10 s of system time
        while True:
            self.ports = [int(p) for p in re.findall(r"listening on .*:(\d+)", self.out.read_text())]
            if len(self.ports) >= devices:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise BenchError(f"fieldsim {' '.join(map(str, args))} did not start:\n{self.out.read_text()}")
            time.sleep(0.1)

    def cpu_seconds(self):
        try:
            fields = Path(f"/proc/{self.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            return float("nan")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def callgrind(work, name, argv):
    """Instructions of each dumped phase of `argv` under callgrind, by the phase's name."""
    folder = work / f"cg-{name}"
    folder.mkdir()
    run(["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={folder}/out.%p", *argv],
        work, f"cg-{name}.log", stdout=subprocess.DEVNULL)
    counts = {}
    for path in folder.glob("out.*"):
        text = path.read_text()
        phase = re.search(r"^desc: Trigger: Client Request: (.+)$", text, re.M)
        if phase:
            counts[phase.group(1).strip()] = int(re.search(r"^summary: (\d+)", text, re.M).group(1))
    return counts


def poll_against_plain_loop(s, work, table, have_valgrind):
    print("== a: poll, plugin vs plain libmodbus loop", flush=True)
    out = work / "poll.json"
    run([BUILD / "bench/poll_bench", "--benchmark_enable_random_interleaving=true",
         f"--benchmark_repetitions={s.reps}", f"--benchmark_out={out}", "--benchmark_out_format=json",
         "--benchmark_format=console"], work, "poll_bench.log", stdout=subprocess.DEVNULL)
    runs = {}
    for b in json.loads(out.read_text())["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"].split("/")[0], {})[b.get("repetition_index", 0)] = b["real_time"]
    plain, plugin = runs["PlainLibmodbusPoll"], runs["PluginPoll"]
    table.ratio(f"poll wall, plugin / plain loop (interleaved, {s.reps} reps)",
                [plugin[i] / plain[i] for i in sorted(plain)], "<= 1.02")

    figure = "client instructions per poll, plugin+host emulation / plain loop"
    if not have_valgrind:
        table.skip(figure, "valgrind not installed")
        return
    with Fieldsim(work, ["--port", "0", "--values", VALUES], 1) as sim:
        counts = callgrind(work, "poll", [BUILD / "bench/poll_cost", sim.ports[0], s.polls, s.reps])

    def per_poll(kind, rep):
        return counts[f"{kind} {rep}"] / s.polls

    reps = range(s.reps)
    plain_median = statistics.median(per_poll("plain", r) for r in reps)
    table.ratio(f"{figure} ({plain_median:.0f} per plain poll)",
                [per_poll("plugin", r) / per_poll("plain", r) for r in reps], "<= 1.10")
    table.ratio("  same, host emulation with one journal subscriber (as devhost runs)",
                [per_poll("plugin-subscribed", r) / per_poll("plain", r) for r in reps], "-")


def round_cost_per_entry(s, work, table, have_valgrind):
    print("== b: round cost per entry, modes 1 and 5", flush=True)
    cost = {}  # (mode, entries, repetition) -> cost of one round
    if have_valgrind:
        unit, reps = "instructions", 3
        for phase, instructions in callgrind(work, "round", [BUILD / "bench/round_cost", s.rounds, reps]).items():
            mode, entries, rep = re.fullmatch(r"mode(\d) (\d+) (\d+)", phase).groups()
            cost[(int(mode), int(entries), int(rep))] = instructions / s.rounds
    else:
        unit, reps = "ns", s.reps
        run([BUILD / "bench/round_cost", s.rounds, reps], work, "round.log", stdout=subprocess.DEVNULL)
        for line in (work / "round.log").read_text().splitlines():
            mode, entries, rep, _, ns = line.split()
            cost[(int(mode), int(entries), int(rep))] = float(ns)
    sizes = (10, 100, 1000, 10000)
    for mode in (1, 5):
        # Per entry: the round with N entries less the same round with none, over N, per repetition.
        per_entry = [{n: (cost[(mode, n, rep)] - cost[(mode, 0, rep)]) / n for n in sizes} for rep in range(reps)]
        medians = " / ".join(f"{statistics.median(p[n] for p in per_entry):.0f}" for n in sizes)
        table.ratio(f"mode-{mode} {unit} per entry at N=10/100/1k/10k: {medians}; ratio 10k/100",
                    [p[10000] / p[100] for p in per_entry], "<= 1.10")


def lockstep_clients(s, work, table):
    print("== c: 100 lockstep clients on one fieldsim endpoint", flush=True)
    with Fieldsim(work, ["--port", "0", "--values", VALUES], 1) as sim:
        done = run([BUILD / "bench/lockstep_clients", "127.0.0.1", sim.ports[0], 100, s.lockstep_rounds, 1], work,
                   "lockstep.log", stdout=subprocess.PIPE, text=True)
    rounds = [re.fullmatch(r"round \d+ ok (\d+) of (\d+) slowest \S+", line).groups()
              for line in done.stdout.splitlines()]
    ok, requested = sum(int(k) for k, _ in rounds), sum(int(n) for _, n in rounds)
    table.ratio(f"100 lockstep clients, one endpoint: polls ok / requested per round "
                f"({100 * (requested - ok) / requested:.1f}% failed)",
                [int(k) / int(n) for k, n in rounds], "1 (0 failed)")


def modbus_poll_seconds(port):
    """One poll as the plugin makes it: connect, 26 single-register reads of 50..75, close."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for k, register in enumerate(range(50, 76)):
            conn.sendall(struct.pack(">HHHBBHH", k, 0, 6, 1, 3, register, 1))
            reply = b""
            while len(reply) < 11:
                chunk = conn.recv(11 - len(reply))
                if not chunk:
                    raise BenchError(f"fieldsim closed the poll at register {register}")
                reply += chunk
    return time.perf_counter() - start


def idle_connections(s, work, table):
    print("== e: idle connections against the poll time of their device", flush=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    counts = (2000,) if s.quick else (2000, 15000)
    with Fieldsim(work, ["--port", "0", "--devices", 2, "--values", VALUES], 2) as sim:
        crowded, alone = sim.ports
        for count in counts:
            if count + 100 > hard:
                table.skip(f"{count} idle connections", f"descriptor limit {hard}")
                continue
            ratios = []
            for _ in range(s.reps):
                idle = [socket.create_connection(("127.0.0.1", crowded), timeout=5) for _ in range(count)]
                time.sleep(1.5)  # accepted and quiet, well inside the idle bound
                with_idle, without = [], []
                for _ in range(s.idle_polls):
                    with_idle.append(modbus_poll_seconds(crowded))
                    without.append(modbus_poll_seconds(alone))
                for conn in idle:
                    conn.close()
                ratios.append(statistics.median(with_idle) / statistics.median(without))
            table.ratio(f"{count} idle connections: median poll of their device / of a device without", ratios,
                        "<= 1.5", digits=2)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def plain_loop_cpu_per_poll(s, work):
    """CPU seconds per poll of the plain libmodbus loop (poll_cost's plain phases), now."""
    with Fieldsim(work, ["--port", "0", "--values", VALUES], 1) as sim:
        run([BUILD / "bench/poll_cost", sim.ports[0], s.polls, 3], work, "cpu.log", stdout=subprocess.DEVNULL)
    lines = [line.split() for line in (work / "cpu.log").read_text().splitlines()]
    return statistics.median(float(f[3]) for f in lines if f[0] == "plain")


def watch_child(child, seconds, terminate_after=False):
    """Waits for `child`, sampling its peak RSS and VM (KiB) from /proc; returns them with its rusage from
    wait4. With terminate_after it is sent SIGTERM after `seconds`; it is killed 120 s past them."""
    started = time.monotonic()
    peak_rss = peak_vm = 0
    try:
        while True:
            try:
                status = Path(f"/proc/{child.pid}/status").read_text()
                peak_rss = max(peak_rss, int(re.search(r"VmHWM:\s+(\d+)", status).group(1)))
                peak_vm = max(peak_vm, int(re.search(r"VmPeak:\s+(\d+)", status).group(1)))
            except (OSError, AttributeError):
                pass
            pid, wait_status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid != 0:
                child.returncode = os.waitstatus_to_exitcode(wait_status)
                return peak_rss, peak_vm, usage
            elapsed = time.monotonic() - started
            if terminate_after and elapsed > seconds:
                child.terminate()
                terminate_after = False
            if elapsed > seconds + 120:
                child.kill()
            time.sleep(0.2)
    finally:
        if child.returncode is None:
            child.kill()
            child.wait()


def devhost_run(work, devices, seconds):
    """devhost on `devices` devices of one fieldsim for `seconds`: rounds by device and polls (from its
    --summary-json), peak RSS and VM (KiB), CPU seconds of devhost and of fieldsim, exit status."""
    folder = work / "devhost"
    (folder / "ini/rarovu").mkdir(parents=True, exist_ok=True)
    summary_path = folder / "summary.json"
    summary_path.unlink(missing_ok=True)
    with Fieldsim(work, ["--devices", devices, "--port", "0", "--values", VALUES], devices) as sim:
        config = {"period": 1.0, "workdir": ".", "devices": [
            {"dataId": i + 1, "ip": "127.0.0.1", "port": port, "socketId": -1,
             "settings": {"appSetting": {"b_mode": 3}}} for i, port in enumerate(sim.ports[:devices])]}
        (folder / "config.json").write_text(json.dumps(config))
        with open(folder / "run.out", "w") as out:
            child = subprocess.Popen([str(BUILD / "devhost"), "run", str(folder / "config.json"), "--workdir",
                                      str(folder), "--duration", str(seconds), "--no-stdin", "--summary-json",
                                      str(summary_path)], stdout=out, stderr=subprocess.STDOUT)
        peak_rss, peak_vm, usage = watch_child(child, seconds)
        server_cpu = sim.cpu_seconds()
    if not summary_path.exists():
        raise BenchError(f"devhost on {devices} devices wrote no summary (exit {child.returncode}):\n"
                         + (folder / "run.out").read_text()[-2000:])
    summary = json.loads(summary_path.read_text())
    return {"rounds": {d["dataId"]: d["rounds"] for d in summary["devices"]},
            "polls": sum(d["polls"] for d in summary["devices"]), "rss": peak_rss, "vm": peak_vm,
            "cpu": usage.ru_utime + usage.ru_stime, "server_cpu": server_cpu, "exit": child.returncode}


def devhost_at_scale(s, work, table):
    print(f"== d: devhost with {', '.join(map(str, DEVICE_COUNTS))} devices", flush=True)
    figure = "devhost polls achieved / requested, RSS and VM per device, CPU per poll"
    help_texts = {name: subprocess.run([str(BUILD / name), *extra, "--help"], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True).stdout
                  for name, extra in (("fieldsim", []), ("devhost", ["run"]))}
    for program, option, what in (("fieldsim", "--devices", "one process serving many devices"),
                                  ("devhost", "--max-in-flight", "bounded worker pool with staggered starts"),
                                  ("devhost", "--summary-json", "the run's summary as JSON")):
        if option not in help_texts[program]:
            table.skip(figure, f"{program} has no {option} ({what})")
            return
    # Rates come from a short and a long run of the same devices: their difference leaves out start-up,
    # the staggered first period and shutdown. Each repetition measures the plain loop, then devhost.
    short, long = s.devhost_seconds // 3, s.devhost_seconds
    window = long - short
    results = {n: [] for n in DEVICE_COUNTS}
    for _ in range(s.devhost_reps):
        base = devhost_run(work, 1, long)
        for n in DEVICE_COUNTS:
            plain_cpu = plain_loop_cpu_per_poll(s, work)
            a, b = devhost_run(work, n, short), devhost_run(work, n, long)
            results[n].append({"plain_cpu": plain_cpu, "base": base, "short": a, "long": b})
    for n, reps in results.items():
        rates = [[(r["long"]["rounds"].get(d, 0) - r["short"]["rounds"].get(d, 0)) / window
                  for d in r["long"]["rounds"]] for r in reps]
        exits = sorted({r[k]["exit"] for r in reps for k in ("base", "short", "long")})
        listed = min(len(r["long"]["rounds"]) for r in reps)
        cores = statistics.median((r["long"]["cpu"] - r["short"]["cpu"] + r["long"]["server_cpu"] -
                                   r["short"]["server_cpu"]) / window for r in reps)
        achieved = statistics.median(sum(per_device) / n for per_device in rates)
        every = [rate for per_device in rates for rate in per_device] or [0.0]
        table.row(f"devhost {n} devices: published / requested per second (exits {', '.join(map(str, exits))}; "
                  f"{listed} devices in the summary; devhost and fieldsim use {cores:.1f} cores)",
                  f"{achieved:.3f}", f"{min(every):.2f}..{max(every):.2f}", ">= 0.99")
        rss = [(r["long"]["rss"] - r["base"]["rss"]) // n for r in reps]
        vm = [(r["long"]["vm"] - r["base"]["vm"]) // n for r in reps]
        table.row("  RSS / VM per device, KiB", f"{statistics.median(rss):.0f} / {statistics.median(vm):.0f}",
                  f"{min(rss)}..{max(rss)} / {min(vm)}..{max(vm)}", "<= 20 / <= 1024")
        plain_ms = statistics.median(r["plain_cpu"] for r in reps) * 1e3
        table.ratio(f"  devhost CPU per poll / plain loop's ({plain_ms:.3f} ms)",
                    [(r["long"]["cpu"] - r["short"]["cpu"]) / max(r["long"]["polls"] - r["short"]["polls"], 1) /
                     r["plain_cpu"] for r in reps], "<= 1.1", digits=2)


def capture_reading(s, work, table):
    reader = BUILD / "bench" / "capture_read"
    if not reader.exists():
        table.skip("f capture reading", "this build reads no captures (RIZODAR7_CAPTURES is off)")
        return
    files = {}
    for seconds in (60, 20):
        pcap, jsonl = work / f"site{seconds}.pcap", work / f"site{seconds}.jsonl"
        run([sys.executable, ROOT / "bench" / "make_site_capture.py", 1000, seconds, 2, pcap, jsonl], work,
            "make_site_capture.log")
        files[seconds] = (pcap, jsonl)

    def read(kind, path):
        done = run([reader, kind, path], work, "capture_read.log", stdout=subprocess.PIPE, text=True)
        return json.loads(done.stdout)

    times, rss, against_journal = [], [], []
    for rep in range(s.reps):
        # Alternate which goes first, so that neither always finds the cache warmed by the other.
        order = ("capture", "journal") if rep % 2 == 0 else ("journal", "capture")
        got = {kind: read(kind, files[60][0 if kind == "capture" else 1]) for kind in order}
        if got["capture"]["polls"] != got["journal"]["polls"]:
            raise BenchError(f"capture and journal read {got['capture']['polls']} and {got['journal']['polls']} polls")
        times.append(got["capture"]["seconds"] / got["journal"]["seconds"])
        short = read("capture", files[20][0])
        rss.append(got["capture"]["maxRssKb"] / short["maxRssKb"])
        against_journal.append(got["capture"]["maxRssKb"] / got["journal"]["maxRssKb"])
    size_ratio = files[60][0].stat().st_size / files[20][0].stat().st_size
    mb = files[60][0].stat().st_size / 1e6
    table.ratio(f"f read time, capture ({mb:.0f} MB, {got['capture']['polls']} polls) / journal", times, "-")
    table.ratio("f peak RSS, capture / journal (the same polls held)", against_journal, "-")
    table.ratio(f"f peak RSS reading the 60 s capture / the 20 s one (files {size_ratio:.2f}x)", rss,
                f"< {size_ratio:.2f}")


# ---- The peers: devhost against what a user would run instead, on one fieldsim site ----

PEER_COUNTS = (100, 1000)
PEER_THREADS = 16
PERIOD = 1.0


def collectd_config(folder, ports):
    """collectd's modbus plugin as a user would set it up to poll the plugin's registers: 26 single-register
    reads of 50..75 per device, unit 1, every period. No write plugin and no log plugin: the values stop
    after the cache, so collectd neither writes them nor logs for each that it has nowhere to write."""
    lines = [f'BaseDir "{folder}"', f'PIDFile "{folder}/collectd.pid"', 'TypesDB "/usr/share/collectd/types.db"',
             "Hostname \"bench\"", "FQDNLookup false", f"Interval {PERIOD}", f"ReadThreads {PEER_THREADS}",
             "WriteThreads 1", 'PostCacheChain "Drop"', '<Chain "Drop">', '  Target "stop"', "</Chain>",
             "LoadPlugin modbus", "<Plugin modbus>"]
    for register in range(50, 76):
        lines += [f'  <Data "r{register}">', f"    RegisterBase {register}", "    RegisterType Uint16",
                  "    RegisterCmd ReadHolding", '    Type "gauge"', f'    Instance "r{register}"', "  </Data>"]
    collect = [f'      Collect "r{register}"' for register in range(50, 76)]
    for i, port in enumerate(ports):
        lines += [f'  <Host "d{i + 1}">', '    Address "127.0.0.1"', f"    Port {port}", f"    Interval {PERIOD}",
                  "    <Slave 1>", f'      Instance "d{i + 1}"', *collect, "    </Slave>", "  </Host>"]
    lines.append("</Plugin>")
    path = folder / "collectd.conf"
    path.write_text("\n".join(lines) + "\n")
    return path


def devhost_config(folder, ports):
    (folder / "ini/rarovu").mkdir(parents=True, exist_ok=True)
    config = {"period": PERIOD, "workdir": ".", "devices": [
        {"dataId": i + 1, "ip": "127.0.0.1", "port": port, "socketId": -1,
         "settings": {"appSetting": {"b_mode": 3}}} for i, port in enumerate(ports)]}
    path = folder / "config.json"
    path.write_text(json.dumps(config))
    return path


def peer_command(peer, folder, ports, seconds):
    """The command line of one peer for `seconds` seconds; None for one that is stopped by a signal."""
    if peer == "collectd":
        return ["/usr/sbin/collectd", "-f", "-C", collectd_config(folder, ports)], True
    if peer == "plain loop":
        return [BUILD / "bench/reconnecting_loop", "127.0.0.1", PERIOD, seconds, PEER_THREADS, *ports], False
    argv = [BUILD / "devhost", "run", devhost_config(folder, ports), "--workdir", folder, "--duration", seconds,
            "--no-stdin", "--summary-json", folder / "summary.json"]
    if peer == "devhost --journal":
        argv += ["--journal", folder / "journal.jsonl"]
    return argv, False


def served_counts(sim):
    """fieldsim's closing line: connections accepted, requests received and answered."""
    found = re.search(r"fieldsim served (\d+) connections, (\d+) requests \((\d+) answered\)", sim.out.read_text())
    if not found:
        raise BenchError(f"fieldsim printed no counts:\n{sim.out.read_text()[-2000:]}")
    return tuple(int(g) for g in found.groups())


def peer_run(work, peer, devices, seconds, cores=None, name="peer"):
    """One peer on a fresh fieldsim site of `devices` devices: its CPU seconds (user + system, from wait4),
    peak RSS in KiB, and the site's connections, requests and answered requests. `cores` is the pair of
    core sets of the simulator and the peer (core_sets(2) where None); `name` the peer's folder in `work`."""
    folder = work / name
    if folder.exists():
        subprocess.run(["rm", "-rf", str(folder)], check=True)
    folder.mkdir()
    sim_cores, peer_cores = cores or core_sets(2) or (None, None)
    with Fieldsim(work, ["--devices", devices, "--port", "0", "--values", VALUES], devices, sim_cores) as sim:
        argv, by_signal = peer_command(peer, folder, sim.ports[:devices], seconds)
        with open(folder / "peer.out", "w") as out:
            child = subprocess.Popen([str(a) for a in argv], stdout=out, stderr=subprocess.STDOUT,
                                     preexec_fn=pinned(peer_cores))
        peak_rss, _, usage = watch_child(child, seconds, terminate_after=by_signal)
        sim.stop()
        connections, requests, answered = served_counts(sim)
    if child.returncode != 0:
        raise BenchError(f"{peer} on {devices} devices exited {child.returncode}:\n"
                         f"{(folder / 'peer.out').read_text()[-2000:]}")
    polls = answered // 26
    return {"cpu": usage.ru_utime + usage.ru_stime, "rss": peak_rss, "connections": connections,
            "requests": requests, "polls": polls}


def peer_steady(work, peer, devices, seconds, cores=None, name="peer"):
    """A peer's steady work: a short and a long run of the same site, the short one taken from the long, so
    that start-up, the first period and shutdown drop out. Peak RSS is the long run's."""
    short = peer_run(work, peer, devices, seconds / 3, cores, name)
    long = peer_run(work, peer, devices, seconds, cores, name)
    steady = {key: long[key] - short[key] for key in ("cpu", "connections", "requests", "polls")}
    steady["rss"] = long["rss"]
    steady["seconds"] = seconds - seconds / 3
    return steady


def peers(s, work, table):
    runs = ["devhost", "collectd", "plain loop"]
    print(f"== p: devhost, collectd and the plain loop at {', '.join(map(str, PEER_COUNTS))} devices, "
          f"{s.peer_reps} repetitions of {s.peer_seconds} s, {how_together(len(runs))}", flush=True)
    if not Path("/usr/sbin/collectd").exists() or not Path("/usr/lib/collectd/modbus.so").exists():
        table.skip("peer table", "collectd or its modbus plugin is not installed (Debian's collectd-core)")
        return
    results = {}  # (peer, devices) -> list of runs, one per repetition
    for rep in range(s.peer_reps):
        for devices in PEER_COUNTS:
            for peer, steady in steady_together(work, runs, devices, s.peer_seconds, rep).items():
                results.setdefault((peer, devices), []).append(steady)

    for devices in PEER_COUNTS:
        for peer in runs:
            reps = results[(peer, devices)]
            conn = statistics.median(r["connections"] / max(r["polls"], 1) for r in reps)
            req = statistics.median(r["requests"] / max(r["polls"], 1) for r in reps)
            rate = statistics.median(r["polls"] / (devices * r["seconds"] / PERIOD) for r in reps)
            note = " (keeps its connections open)" if peer == "collectd" else ""
            table.row(f"{peer} at {devices}: connections / requests per answered poll{note}; polls / period slots",
                      f"{conn:.2f} / {req:.1f}; {rate:.2f}", "-", "-")
        for other, target in (("plain loop", 1.05), ("collectd", 0.70)):
            ratios = [cpu_per_poll(d) / cpu_per_poll(o) for d, o in zip(results[("devhost", devices)],
                                                                results[(other, devices)])]
            figure = f"devhost CPU per poll / {other}'s at {devices} devices"
            verdict = "" if devices != PEER_COUNTS[-1] else (" met" if statistics.median(ratios) <= target
                                                               else " MISSED")
            table.ratio(figure, ratios, f"<= {target:.2f}{verdict}" if devices == PEER_COUNTS[-1] else "-")
    big, small = PEER_COUNTS[-1], PEER_COUNTS[0]
    for peer in runs:
        kib = [(b["rss"] - a["rss"]) / (big - small) for a, b in zip(results[(peer, small)], results[(peer, big)])]
        target = "-"
        if peer == "devhost":
            target = "<= 8 KiB " + ("met" if statistics.median(kib) <= 8 else "MISSED")
        table.ratio(f"RSS per device, KiB, {peer} (peak RSS at {big} less at {small}, over {big - small})", kib,
                    target, digits=1)
    journal_against_none(s, work, table, big)


def steady_together(work, peers_at_once, devices, seconds, rep):
    """The steady work of each peer of `peers_at_once` (peer_steady), each on a fresh site of `devices`.
    With two cores for each simulator and each peer they run at the same time, each pair of simulator and
    peer on its own cores, which peer gets which cores turned with `rep`: the load of a shared machine,
    which moves CPU per poll by more than the differences measured between runs minutes apart, then
    falls on all of them alike. Otherwise one after the other, a different one first with each `rep`."""
    sets = core_sets(2 * len(peers_at_once))
    turn = rep % len(peers_at_once)
    if sets is None:
        order = peers_at_once[turn:] + peers_at_once[:turn]
        return {peer: peer_steady(work, peer, devices, seconds) for peer in order}
    pairs = [(sets[2 * i], sets[2 * i + 1]) for i in range(len(peers_at_once))]
    pairs = pairs[turn:] + pairs[:turn]
    got, failures = {}, []

    def measure(peer, cores):
        try:
            got[peer] = peer_steady(work, peer, devices, seconds, cores, re.sub(r"\W+", "-", peer))
        except BaseException as e:  # raised again in the calling thread
            failures.append(e)

    threads = [threading.Thread(target=measure, args=(peer, cores)) for peer, cores in zip(peers_at_once, pairs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]
    return got


def how_together(count):
    return "at the same time, each on its own cores" if core_sets(2 * count) else "one after the other"


def journal_against_none(s, work, table, devices):
    """devhost with and without --journal, in pairs (steady_together)."""
    seconds = min(s.peer_seconds, 15)
    pair = ["devhost", "devhost --journal"]
    print(f"== p: devhost --journal against devhost at {devices} devices, {s.journal_pairs} pairs of {seconds} s, "
          f"{how_together(2)}", flush=True)
    ratios = []
    for rep in range(s.journal_pairs):
        got = steady_together(work, pair, devices, seconds, rep)
        ratios.append(cpu_per_poll(got["devhost --journal"]) / cpu_per_poll(got["devhost"]))
    table.ratio(f"devhost --journal CPU per poll / without at {devices} devices ({s.journal_pairs} pairs, "
                f"{how_together(2)})", ratios, "<= 1.05 " + ("met" if statistics.median(ratios) <= 1.05 else "MISSED"))


def fieldsim_idle(s, work, table):
    print("== i: fieldsim idle with 1000 devices and no client", flush=True)
    samples = []
    with Fieldsim(work, ["--devices", 1000, "--port", "0", "--values", VALUES], 1000) as sim:
        time.sleep(1)
        for _ in range(s.peer_reps):
            before, start = sim.cpu_seconds(), time.monotonic()
            time.sleep(3)
            samples.append((sim.cpu_seconds() - before) / (time.monotonic() - start))
    med = statistics.median(samples)
    table.ratio("fieldsim idle, 1000 devices: CPU seconds per second (3-s samples)", samples,
                "<= 0.01 " + ("met" if med <= 0.01 else "MISSED"))
    return med


def site_10k(s, work, table, idle_cpu):
    print("== k: one devhost on a 10,000-device fieldsim site, period 5 s", flush=True)
    devices = 10000
    if idle_cpu is None or idle_cpu > 0.05:
        table.skip("10,000-device site", f"fieldsim idles at {idle_cpu:.2f} CPU-s/s for 1000 devices (a thread "
                   "per device), so 10,000 would take about ten times that of this machine's shared cores"
                   if idle_cpu is not None else "fieldsim's idle CPU was not measured (part i)")
        return
    global PERIOD
    saved, PERIOD = PERIOD, 5.0
    seconds = max(6 * PERIOD, s.peer_seconds)
    reps = []
    try:
        for rep in range(max(1, s.peer_reps - 1)):
            order = ["devhost", "plain loop"] if rep % 2 == 0 else ["plain loop", "devhost"]
            reps.append({peer: peer_steady(work, peer, devices, seconds) for peer in order})
    finally:
        PERIOD = saved
    answered = [r["devhost"]["polls"] / (devices * r["devhost"]["seconds"] / 5.0) for r in reps]
    table.ratio(f"10,000 devices, period 5 s, {seconds:.0f}-s runs: devhost answered polls / period slots",
                answered, ">= 0.99 " + ("met" if statistics.median(answered) >= 0.99 else "MISSED"))
    ratios = [cpu_per_poll(r["devhost"]) / cpu_per_poll(r["plain loop"]) for r in reps]
    table.ratio("  devhost CPU per poll / plain loop's", ratios,
                "<= 1.05 " + ("met" if statistics.median(ratios) <= 1.05 else "MISSED"))
    kib = [r["devhost"]["rss"] / devices for r in reps]
    table.ratio("  devhost peak RSS per device, KiB (whole process over 10,000)", kib,
                "<= 8 " + ("met" if statistics.median(kib) <= 8 else "MISSED"), digits=1)


def cpu_times(cores):
    """Total and steal jiffies of `cores` from /proc/stat (steal: time the hypervisor gave to other
    guests while ours waited); None where the kernel does not say."""
    total = steal = 0
    try:
        with open("/proc/stat") as stat:
            for line in stat:
                name, *fields = line.split()
                if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cores and len(fields) >= 8:
                    total += sum(int(f) for f in fields[:8])
                    steal += int(fields[7])
    except OSError:
        return None
    return total, steal


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench.sh", description=DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="fewer repetitions and shorter runs of parts a to e, for a check that everything runs")
    parser.add_argument("--long", action="store_true", help="40-s runs of the peers (p, k) instead of 6-s ones")
    parser.add_argument("--parts", default="p,i,k",
                        help="comma-separated parts to run, of a, b, c, e, d, f, p, i, k (default p,i,k: a few minutes)")
    args = parser.parse_args()
    parts = args.parts.split(",")
    unknown = sorted(set(parts) - set("abcedfpik"))
    if unknown:
        parser.error(f"unknown part(s) {', '.join(unknown)}")
    s = Settings(args.quick, args.long)

    os.chdir(ROOT)
    subprocess.run(["bash", "scripts/setup.sh"], check=True)
    subprocess.run(["cmake", "--preset", "default"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "-j", str(len(os.sched_getaffinity(0))), "--target", *TARGETS], check=True,
                   stdout=subprocess.DEVNULL)
    # Only a build that reads captures has the capture reader's driver.
    subprocess.run(["cmake", "--build", "--preset", "default", "-j", "4", "--target", "capture_read"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    have_valgrind = subprocess.run(["sh", "-c", "command -v valgrind"], stdout=subprocess.DEVNULL).returncode == 0
    table = Table()
    cores = os.sched_getaffinity(0)
    before = cpu_times(cores)
    with tempfile.TemporaryDirectory(prefix="bench-") as folder:
        work = Path(folder)
        try:
            if "a" in parts:
                poll_against_plain_loop(s, work, table, have_valgrind)
            if "b" in parts:
                round_cost_per_entry(s, work, table, have_valgrind)
            if "c" in parts:
                lockstep_clients(s, work, table)
            if "e" in parts:
                idle_connections(s, work, table)
            if "d" in parts:
                devhost_at_scale(s, work, table)
            if "f" in parts:
                capture_reading(s, work, table)
            if "p" in parts:
                peers(s, work, table)
            idle_cpu = fieldsim_idle(s, work, table) if "i" in parts else None
            if "k" in parts:
                site_10k(s, work, table, idle_cpu)
        except (BenchError, subprocess.TimeoutExpired) as e:
            failure = str(e)
        else:
            failure = None
    print()
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    after = cpu_times(cores)
    # On a shared virtual machine the figures move with the time other guests took from these cores.
    steal = ""
    if before and after and after[0] > before[0]:
        steal = f"; steal {100.0 * (after[1] - before[1]) / (after[0] - before[0]):.1f}% of their time"
    print(f"benchmarks on {len(cores)} core(s), {when}{', --quick' if s.quick else ''}{steal}")
    table.print()  # the parts measured before a failure are kept
    if failure:
        print(f"bench: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

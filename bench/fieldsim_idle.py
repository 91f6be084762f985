#!/usr/bin/env python3
"""fieldsim's CPU while idle: one process serving N devices with no client, CPU-seconds per second of
wall time from /proc/PID/stat over a window after every device listens.

As a library: idle_cpu(program, devices, seconds) -> float, for another bench to call.
As a program: compares one or more fieldsim binaries, repetitions interleaved, and prints each one's
median (min..max) and the ratios to the first one.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

START_TIMEOUT_S = 60.0  # 10,000 devices start within a few seconds; bounded all the same


class IdleBenchError(Exception):
    pass


def cpu_seconds(pid: int) -> float:
    """utime + stime of every thread of the process, from /proc/PID/stat."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(program, devices: int, seconds: float = 10.0, settle_s: float = 1.0, prefix=()) -> float:
    """Starts `program --devices N` (ports chosen by the OS), waits until all N listen, then returns the
    CPU-seconds per second it used over `seconds`. `prefix` goes before it (e.g. taskset -c 13,14)."""
    with tempfile.TemporaryDirectory(prefix="fieldsim_idle.") as work:
        out_path = Path(work) / "out"
        with open(out_path, "w") as out:
            process = subprocess.Popen([*prefix, str(program), "--devices", str(devices)], stdout=out,
                                       stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + START_TIMEOUT_S
            while out_path.read_text().count("fieldsim listening on") < devices:
                if process.poll() is not None or time.monotonic() > deadline:
                    raise IdleBenchError(f"{program} --devices {devices} did not start:\n"
                                         f"{out_path.read_text()[-2000:]}")
                time.sleep(0.05)
            time.sleep(settle_s)
            cpu0, wall0 = cpu_seconds(process.pid), time.monotonic()
            time.sleep(seconds)
            cpu1, wall1 = cpu_seconds(process.pid), time.monotonic()
            return (cpu1 - cpu0) / (wall1 - wall0)
        finally:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def spread(values) -> str:
    return f"{statistics.median(values):.4f} ({min(values):.4f}..{max(values):.4f})"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", help="fieldsim binaries; the first is the reference")
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=10.0, help="measuring window per repetition")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--cores", default="", help="run fieldsim under taskset -c CORES")
    args = parser.parse_args()
    prefix = ("taskset", "-c", args.cores) if args.cores else ()
    results = {program: [] for program in args.programs}
    try:
        for repetition in range(args.repetitions):
            for program in args.programs:  # interleaved: A B A B ...
                results[program].append(idle_cpu(program, args.devices, args.seconds, prefix=prefix))
                print(f"repetition {repetition + 1}: {program}: {results[program][-1]:.4f} CPU-s/s", flush=True)
    except IdleBenchError as error:
        print(f"fieldsim_idle: {error}", file=sys.stderr)
        return 1
    reference = results[args.programs[0]]
    print(f"\nfieldsim idle, {args.devices} devices, no client: CPU-seconds per second, median (min..max) "
          f"of {args.repetitions} interleaved repetitions of {args.seconds:g} s (resolution: one clock tick, "
          f"{1 / os.sysconf('SC_CLK_TCK') / args.seconds:.4f} CPU-s/s)")
    for program in args.programs:
        ratios = [value / base if base > 0 else float("inf") for value, base in zip(results[program], reference)]
        print(f"  {program}: {spread(results[program])}   / first: {spread(ratios)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# The benchmark table: bench/site_bench.py (--quick, --help), with Debian's Python.
exec /usr/bin/python3 "$(dirname "$0")/../bench/site_bench.py" "$@"

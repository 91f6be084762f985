#!/usr/bin/env bash
# Builds the Debian packages of a build directory into a scratch directory and checks them.
#   packages-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/packages-test-XXXXXX")
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
bash "$(dirname "$0")/check-packages.sh" "$out" "$build"

#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (libjs-chart.js is inlined into
# devhost's HTML report; chromium opens that report in the browser tests, with a CJK font so that
# screenshots show the Chinese alarm texts; tmux is the terminal of the live-view tests;
# ccache keeps compiled objects between test runs; libpcap and libtins read packet captures, which
# the capture tests make with tcpdump and dumpcap and check with tshark).
# Idempotent; quiet when all is there.
#   scripts/setup.sh           build, demo and test packages
#   scripts/setup.sh --fuzz    also clang with libFuzzer
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config binutils
          libmodbus-dev libjsoncpp-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libsqlite3-dev sqlite3 libjs-chart.js chromium fonts-wqy-microhei
          python3 python3-pymodbus python3-serial-asyncio tmux
          libpcap-dev libtins-dev tcpdump tshark
          help2man lintian dpkg-dev fakeroot file ccache clang-format clang-tidy)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup.sh: run as root or install sudo to get: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup.sh: installing ${missing[*]}"
# tshark's installer asks whether others may capture; sudo drops the environment, so pass it on.
export DEBIAN_FRONTEND=noninteractive
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs what cross-building and emulated testing need for each Debian
# architecture named on the command line (armhf, arm64).  Safe to run again:
# it only calls apt when a package or architecture is still missing.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

if [ "$#" -eq 0 ]; then
    echo "usage: $0 armhf|arm64 [armhf|arm64]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: must run as root" >&2
    exit 1
fi

# Header-only packages come from the build machine's own architecture.
host_packages=(qemu-user libboost-dev libcli11-dev pkg-config cmake ninja-build)
foreign_archs=()
target_packages=()

for arch in "$@"; do
    case "$arch" in
        armhf|arm64) ;;
        *) echo "$0: unsupported architecture '$arch'" >&2; exit 2 ;;
    esac
    foreign_archs+=("$arch")
    host_packages+=("crossbuild-essential-$arch")
    # libc6 and libstdc++6 of the target are what qemu runs the tests on.
    for pkg in libmodbus-dev libjsoncpp-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev \
               libc6 libstdc++6; do
        target_packages+=("$pkg:$arch")
    done
done

need_update=0
for arch in "${foreign_archs[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
        need_update=1
    fi
done

# Lists only what dpkg does not already have installed, for the given names.
missing_packages() {
    local pkg
    for pkg in "$@"; do
        # A name without an architecture can stand for several installed ones (pkg-config:amd64
        # and pkg-config:armhf): one status line each, and any of them installed will do.
        if ! dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | grep -qx installed; then
            printf '%s\n' "$pkg"
        fi
    done
}

mapfile -t missing < <(missing_packages "${host_packages[@]}" "${target_packages[@]}")
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

# A fresh architecture has no package lists yet; neither does a new machine.
if [ "$need_update" -eq 1 ] || ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then
    need_update=1
fi
for arch in "${foreign_archs[@]}"; do
    compgen -G "/var/lib/apt/lists/*binary-${arch}_Packages" >/dev/null || need_update=1
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_quiet() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "$0: failed: $*" >&2
        exit 1
    fi
}

if [ "$need_update" -eq 1 ]; then
    run_quiet apt-get update -q
fi

install_missing() {
    apt-get install -y -q --no-install-recommends \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
        "${missing[@]}" </dev/null
}

# Multi-Arch: same packages must match the host's installed version exactly;
# an out-of-date list is the usual reason for a mismatch, so refresh once.
if ! install_missing >"$log" 2>&1; then
    if [ "$need_update" -eq 0 ]; then
        run_quiet apt-get update -q
        run_quiet install_missing
    else
        cat "$log" >&2
        echo "$0: failed: apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

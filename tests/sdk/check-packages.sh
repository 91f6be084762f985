#!/usr/bin/env bash
# Checks the Debian packages in a directory: the three packages are there, each carries its copyright
# file and compressed changelog, every ELF file is stripped, the man pages are there, Depends are
# versioned and name what the host provides to the plugin, the samples are exactly the listed files,
# no file holds the build directory's path, lintian reports no error or warning, and every ELF file is
# hardened (immediate binding, read-only relocations, fortified functions but in amd64 plugins).
#   check-packages.sh PACKAGE_DIR [BUILD_DIR]     (BUILD_DIR: the path no installed file may hold)
set -euo pipefail
dir=$1
build=${2:-}
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-packages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

debs=()
for name in rizodar7-plugin rizodar7-bench rizodar7-dev; do
  found=("$dir"/${name}_*.deb)
  if [ ! -f "${found[0]}" ]; then
    fail "no ${name}_*.deb in $dir"
    continue
  fi
  [ ${#found[@]} -eq 1 ] || fail "more than one ${name}_*.deb in $dir: ${found[*]}"
  deb=${found[0]}
  debs+=("$deb")
  tree=$scratch/$name
  dpkg-deb -x "$deb" "$tree"
  for doc in copyright changelog.Debian.gz; do
    [ -f "$tree/usr/share/doc/$name/$doc" ] || fail "$name: no /usr/share/doc/$name/$doc"
  done
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    if readelf -S --wide "$file" | grep -Eq ' \.(symtab|debug_[a-z]+) '; then
      fail "$name: ${file#"$tree"} is not stripped"
    fi
  done < <(find "$tree" -type f -print0)
  if [ -n "$build" ]; then
    : >"$scratch/paths"
    while IFS= read -r -d '' file; do
      case "$file" in
        *.gz) zcat "$file" | grep -qF "$build/" ;;
        *) grep -qF "$build/" "$file" ;;
      esac && echo "${file#"$tree"}" >>"$scratch/paths"
    done < <(find "$tree" -type f -print0)
    [ ! -s "$scratch/paths" ] || fail "$name: files hold the build path $build: $(paste -sd ' ' "$scratch/paths")"
  fi
done

field() { dpkg-deb -f "$1" "$2"; }
if [ -d "$scratch/rizodar7-plugin" ]; then
  depends=$(field "$dir"/rizodar7-plugin_*.deb Depends)
  for lib in libmodbus5 libjsoncpp25 libc6 libstdc++6; do
    [[ $depends =~ (^|, )"$lib"\ \(\>=\ [0-9] ]] || fail "rizodar7-plugin: Depends lacks a versioned $lib: $depends"
  done
  samples=$(cd "$scratch/rizodar7-plugin/usr/share/rizodar7/examples" && find . -type f | sort | paste -sd ' ')
  [ "$samples" = "./devices.json ./ini/rizodar7.ini" ] || fail "rizodar7-plugin: samples are $samples"
  [ -f "$scratch/rizodar7-plugin/usr/lib/rizodar7/plugins/rizodar7.so" ] || fail "rizodar7-plugin: no plugin"
fi
if [ -d "$scratch/rizodar7-bench" ]; then
  for page in devhost fieldsim; do
    [ -f "$scratch/rizodar7-bench/usr/share/man/man1/$page.1.gz" ] || fail "rizodar7-bench: no man page of $page"
  done
  depends=$(field "$dir"/rizodar7-bench_*.deb Depends)
  [[ $depends =~ libsqlite3-0\ \(\>= ]] || fail "rizodar7-bench: Depends from shlibdeps missing: $depends"
fi
if [ -d "$scratch/rizodar7-dev" ]; then
  for file in usr/include/rizodar7/sdk/UniDataDevice.h usr/include/rizodar7/host/HostFramework.h \
              usr/share/cmake/rizodar7-sdk/rizodar7-sdk-config.cmake usr/share/cmake/rizodar7-sdk/check-plugin-elf.sh; do
    [ -f "$scratch/rizodar7-dev/$file" ] || fail "rizodar7-dev: no /$file"
  done
fi

if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning "${debs[@]}" >"$scratch/lintian" 2>&1; then
    fail "lintian reports errors or warnings:"
  fi
  grep -v "running with root privileges" "$scratch/lintian" || true
  # The overridden tags, each justified in cmake/debian/lintian-overrides.
  lintian --show-overrides "${debs[@]}" 2>/dev/null | grep '^O:' || true
  # Hardened as dpkg-buildflags builds: lintian reports missing hardening as information only, so
  # ask for those tags. amd64 plugins go without fortified functions to keep their runtime floor.
  unfortified_plugins='^I: rizodar7-(plugin|bench)[^:]*: hardening-no-fortify-functions \[usr/lib/rizodar7/plugins/[^]/]*\.so\]$'
  arch=$(field "${debs[0]}" Architecture)
  lintian --display-info --tags hardening-no-bindnow,hardening-no-relro,hardening-no-fortify-functions \
    "${debs[@]}" 2>/dev/null | grep -E '^[EWI]:' >"$scratch/hardening" || true
  if [ "$arch" = amd64 ]; then
    grep -Ev "$unfortified_plugins" "$scratch/hardening" >"$scratch/unhardened" || true
  else
    cp "$scratch/hardening" "$scratch/unhardened"
  fi
  [ ! -s "$scratch/unhardened" ] || fail "lintian finds files without hardening: $(paste -sd ';' "$scratch/unhardened")"
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi
[ $status -eq 0 ] && echo "packages in $dir: ok"
exit $status

#!/usr/bin/env bash
# The build by the plain commands, as a newcomer types them: CMake's default generator (Unix
# Makefiles), no preset, then cmake --install to a fresh prefix and the installed programs run.
# Make, unlike Ninja, creates no output folders, so a rule that writes into a folder nothing made
# fails here first. Kept cheap: no tests and no benchmarks are built, ccache is used where the
# machine has it, and the build folder keeps its path from run to run so that ccache finds it again.
#   plain-build-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1
build=$2
prefix=$build-prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$build" "$prefix"
trap 'rm -rf "$build" "$prefix"' EXIT

args=(-DRIZODAR7_BUILD_TESTS=OFF -DRIZODAR7_BUILD_BENCH=OFF)
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
echo "== cmake -S $source -B $build ${args[*]}"
# CMAKE_GENERATOR in the environment would choose the generator; the default one is the point.
env -u CMAKE_GENERATOR cmake -S "$source" -B "$build" "${args[@]}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; rm -f "$build.configure.log"; fail "configure"; }
rm -f "$build.configure.log"
grep -qx "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" "$build/CMakeCache.txt" ||
  fail "the build was not configured for Unix Makefiles: $(grep '^CMAKE_GENERATOR:' "$build/CMakeCache.txt")"

echo "== cmake --build $build -j$(nproc)"
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; fail "build"; }

echo "== cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix" >"$build/install.log" 2>&1 || { cat "$build/install.log"; fail "install"; }
installed=(bin/devhost bin/fieldsim lib/rizodar7/plugins/rizodar7.so)
if command -v help2man >/dev/null; then
  installed+=(share/man/man1/devhost.1.gz share/man/man1/fieldsim.1.gz)
fi
for file in "${installed[@]}"; do
  [ -f "$prefix/$file" ] || fail "cmake --install left out $file"
done
"$prefix/bin/devhost" --version | grep -q "^devhost " || fail "the installed devhost does not run"
"$prefix/bin/fieldsim" --version | grep -q "^fieldsim " || fail "the installed fieldsim does not run"
# The Debian changelog and lintian overrides belong in the packages only.
debian_files=$(find "$prefix" -path '*/lintian/*' -o -name 'changelog.Debian*')
[ -z "$debian_files" ] || fail "cmake --install put Debian's files into the prefix: $debian_files"
bash "$source/tests/devhost/demo-hint-test.sh" "$prefix/bin/devhost" || fail "the installed demo's closing hint"
echo "plain build and install: ok"

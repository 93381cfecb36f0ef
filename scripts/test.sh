#!/bin/sh
# test.sh: installs what the build needs, builds with warnings as errors and runs every test.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  with AddressSanitizer and UBSan, in build-sanitize/
set -eu
cd "$(dirname "$0")/.."

build=build
options="-DLUMETRA_WERROR=ON -DBUILD_TESTING=ON"
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options="$options -DLUMETRA_SANITIZE=ON"
fi

scripts/install-deps.sh
# Worktrees and repeated builds share compiled objects when ccache is on the machine.
if command -v ccache >/dev/null 2>&1; then
  options="$options -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" $options
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

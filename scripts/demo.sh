#!/bin/sh
# demo.sh: builds lumetra and runs it the way support staff do, without windows.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DBUILD_TESTING=OFF
cmake --build build -j "$(nproc)" --target lumetra
build/lumetra --help

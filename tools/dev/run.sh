#!/bin/sh
# Installs what is needed, builds, and runs the main program.
set -e
cd "$(dirname "$0")/../.."
sh tools/dev/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNX_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec build/tools/nxinfo/nxinfo "$@"

#!/bin/sh
# The shared sessions (those that run hosted and bare) on every firmware of the bare target:
# SeaBIOS, the Bochs BIOS under QEMU and Bochs, with each firmware's memory map check. Uses the
# test command's build (BUILD_DIR, default build-test), making it first if it is missing.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-test}
jobs=${JOBS:-$(nproc)}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    "$top/tools/install-deps.sh"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLDR_SANITIZE=ON \
        -DLDR_WERROR=ON
fi
cmake --build "$build" -j "$jobs"
cd "$build"
ctest -j "$jobs" --output-on-failure --timeout 300 -R '^(bare|rombios|bochs|firmware_map)/'

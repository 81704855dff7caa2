#!/bin/sh
# Installs what is missing, builds everything once (hosted code with AddressSanitizer and
# UBSan, the freestanding images) and runs every test in parallel (JOBS at once, default: every CPU).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-test}
"$top/tools/install-deps.sh"
jobs=${JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLDR_SANITIZE=ON -DLDR_WERROR=ON \
    -DLDR_FUZZ_RUNS=ON
cmake --build "$build" -j "$jobs"
cd "$build"
# The shared sessions on the second and third firmwares have their own command,
# tools/run-firmware-sessions.sh; a few of them run here.
ctest -j "$jobs" --output-on-failure --timeout 300 -LE all-firmwares

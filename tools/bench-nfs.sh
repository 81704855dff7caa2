#!/bin/sh
# Loads a 20 MB kernel from nfs-ganesha over NFSv3 on UDP (1024-byte READs) with the hosted
# loader in a network lab, and reads the same file from the same server with libnfs's nfs-cat,
# in one run; prints both times and their ratio.
# Usage: tools/bench-nfs.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something). Needs root, for the lab's namespaces.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target loader >/dev/null
exec python3 "$top/tools/bench_nfs.py" "$build"

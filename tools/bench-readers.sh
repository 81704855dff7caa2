#!/bin/sh
# The local readers' benchmarks in one run: a 32 MB file from UFS2, FAT32 and ISO 9660 and a
# 32 MB kernel.gz, each read through the loader on the simulated PC and by an independent tool
# (icat, mcopy, isoinfo, zcat) on the same image; prints each benchmark's times and ratios.
# Usage: tools/bench-readers.sh [BUILD_DIR] (default: build, RelWithDebInfo without sanitizers)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
for reader in ufs fat cd9660 gzip; do
    echo "== $reader"
    sh "$here/bench-$reader.sh" "$build"
done

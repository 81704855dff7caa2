#!/bin/sh
# One short run of a fuzz target for the test command: from the seeds alone, for SECONDS, in a
# fresh work directory; any finding fails it (libFuzzer's status), and its input is left in
# WORKDIR. Usage: short_run.sh FUZZER SECONDS WORKDIR SEEDS [DICT]
set -eu
fuzzer=$1
seconds=$2
work=$3
seeds=$4
dict=${5:-}
[ -f "$dict" ] || dict=""
rm -rf "$work"
mkdir -p "$work/corpus"
set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/"
[ -n "$dict" ] && set -- "$@" -dict="$dict"
exec "$fuzzer" "$@" "$work/corpus" "$seeds"

#!/bin/sh
# A fuzzing campaign: builds the fuzz targets (clang, in their own build directory), runs TARGET
# (default: every target, at most FUZZ_JOBS at once) for SECONDS (default 600) each, keeping the
# corpus and the findings in the build tree, and prints executions, executions per second,
# coverage (edges) and findings per target. A finding does not end a target's campaign: its
# input is kept and the target goes on from its corpus until its time is used.
# Usage: tools/fuzz.sh [TARGET|all] [SECONDS]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
fuzz=$build/tests/fuzz

# One target's campaign (run by the parallel loop below).
if [ "${1:-}" = "--one" ]; then
    name=$2
    seconds=$3
    work=$fuzz/campaign/$name
    mkdir -p "$fuzz/corpus/$name" "$fuzz/findings/$name" "$work"
    : >"$work/log"
    set -- -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$fuzz/findings/$name/"
    [ -f "$fuzz/dicts/$name.dict" ] && set -- "$@" -dict="$fuzz/dicts/$name.dict"
    start=$(date +%s)
    end=$((start + seconds))
    while [ "$(date +%s)" -lt "$end" ]; do
        left=$((end - $(date +%s)))
        [ "$left" -gt 0 ] || break
        "$fuzz/fuzz_$name" "$@" -max_total_time="$left" "$fuzz/corpus/$name" "$fuzz/seeds/$name" \
            >>"$work/log" 2>&1 || true
    done
    echo $(($(date +%s) - start)) >"$work/seconds"
    exit 0
fi

target=${1:-all}
seconds=${2:-600}
"$top/tools/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLDR_FUZZ=ON -DLDR_BARE=OFF >/dev/null
cmake --build "$build" --target fuzz_targets
if [ "$target" = all ]; then
    targets=$(cd "$fuzz" && ls fuzz_* | sed 's/^fuzz_//')
else
    [ -x "$fuzz/fuzz_$target" ] || { echo "fuzz.sh: no fuzz target '$target'" >&2; exit 2; }
    targets=$target
fi
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores < 6 ? cores : 6))}
for name in $targets; do
    rm -rf "$fuzz/campaign/$name"
done
echo "fuzz.sh: $(echo $targets | wc -w) targets, $seconds s each, $jobs at once"
printf '%s\n' $targets | xargs -P "$jobs" -I{} "$0" --one {} "$seconds"

printf '\n%-12s %12s %10s %8s %9s\n' target executions exec/s edges findings
status=0
for name in $targets; do
    log=$fuzz/campaign/$name/log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ n += $1 } END { print n + 0 }')
    used=$(cat "$fuzz/campaign/$name/seconds")
    edges=$(grep -a -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    found=$(find "$fuzz/findings/$name" -type f | wc -l)
    [ "$found" -eq 0 ] || status=1
    printf '%-12s %12s %10s %8s %9s\n' "$name" "$runs" $((runs / (used > 0 ? used : 1))) \
        "${edges:-0}" "$found"
done
[ "$status" -eq 0 ] || echo "findings are in $fuzz/findings/TARGET/; the logs in $fuzz/campaign/"
exit $status

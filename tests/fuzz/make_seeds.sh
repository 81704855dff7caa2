#!/bin/sh
# A target's seed corpus from the fixtures: the first BYTES of each fixture file that matches
# one of the patterns (all of it for 0), named by its path below FIXTUREDIR with '_' for '/'
# (two directories may hold files of one name). Usage: make_seeds.sh OUTDIR FIXTUREDIR BYTES PATTERN...
set -eu
out=$1
fixtures=$2
bytes=$3
shift 3
rm -rf "$out"
mkdir -p "$out"
for pattern in "$@"; do
    found=0
    for f in "$fixtures"/$pattern; do
        # Directories among the matches (a fixture's case of a name that is one) are no seeds.
        [ -f "$f" ] || continue
        found=1
        seed=$out/$(printf '%s' "${f#"$fixtures"/}" | tr / _)
        if [ "$bytes" -eq 0 ]; then
            cp "$f" "$seed"
        else
            head -c "$bytes" "$f" >"$seed"
        fi
    done
    [ "$found" -eq 1 ] || { echo "make_seeds.sh: no fixture matches $pattern" >&2; exit 1; }
done

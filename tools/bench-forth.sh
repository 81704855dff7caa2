#!/bin/sh
# Times the Forth kit (forth_run) against gforth, gforth-fast and pforth on a few standard
# programs and prints each time and the kit's ratio to the others (below 1 means the kit is
# faster). Usage: tools/bench-forth.sh [build-dir]   (default: build)
# The targets: faster than pforth everywhere, and no slower than gforth at interpreting and
# compiling (the evaluate, interpret and compile rows).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
kit=$build/tools/forth_run
[ -x "$kit" ] || { echo "bench-forth: build $kit first" >&2; exit 2; }
runs=${BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/sieve.fs" <<'EOF'
8190 constant size
create flags size allot
: primes ( -- n )
  flags size 1 fill
  0 size 0 do
    flags i + c@ if
      i dup + 3 + dup i +
      begin dup size < while 0 over flags + c! over + repeat
      drop drop 1+
    then
  loop ;
: bench ( -- n ) 0 1000 0 do drop primes loop ;
bench . cr bye
EOF

cat >"$work/fib.fs" <<'EOF'
: fib ( n -- f ) dup 2 < if exit then dup 1- recurse swap 2 - recurse + ;
34 fib . cr bye
EOF

cat >"$work/loops.fs" <<'EOF'
: loops ( -- x ) 0 10000 0 do 10000 0 do i j + xor loop loop ;
loops . cr bye
EOF

cat >"$work/bubble.fs" <<'EOF'
4000 constant n
create arr n cells allot
: init n 0 do n i - arr i cells + ! loop ;
: sort
  n 1 do
    n i - 0 do
      arr i cells + dup @ over cell+ @ 2dup > if rot tuck ! cell+ ! else 2drop drop then
    loop
  loop ;
init sort init sort arr @ . arr n 1- cells + @ . cr bye
EOF

cat >"$work/evaluate.fs" <<'EOF'
: ev 300000 0 do s" 1 2 + 3 * drop" evaluate loop ;
ev bye
EOF

awk 'BEGIN { for (i = 0; i < 200000; i++) print "1 2 + 3 * drop 4 5 swap - drop"; print "bye" }' \
    >"$work/interpret.fs"
# 20000 definitions, in blocks a marker takes back (pforth's dictionary holds few).
awk 'BEGIN { for (b = 0; b < 80; b++) {
                 print "marker block";
                 for (i = 0; i < 250; i++)
                     printf ": w%d %d dup + 2 * swap over - drop ;\n", i, i;
                 print "block" }
             print "bye" }' >"$work/compile.fs"

now() { date +%s.%N; }

# Seconds (wall clock) of the fastest of $runs runs of a command, its output thrown away.
best_time() {
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        start=$(now)
        "$@" >/dev/null 2>&1 </dev/null || { echo "fail"; return; }
        best=$(awk -v s="$start" -v e="$(now)" -v b="$best" \
            'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.3f", b }')
        i=$((i + 1))
    done
    echo "$best"
}

ratio() {
    case "$1$2" in
    *fail*) echo "-" ;;
    *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' ;;
    esac
}

printf '%-10s %8s %8s %8s %8s   %s\n' program kit gforth g-fast pforth \
    "kit/gforth kit/gforth-fast kit/pforth"
for prog in sieve fib loops bubble evaluate interpret compile; do
    f=$work/$prog.fs
    k=$(best_time "$kit" "$f")
    g=$(best_time gforth -m 64M "$f")
    gf=$(best_time gforth-fast -m 64M "$f")
    p=$(best_time pforth -q "$f")
    printf '%-10s %8s %8s %8s %8s   %10s %15s %10s\n' "$prog" "$k" "$g" "$gf" "$p" \
        "$(ratio "$k" "$g")" "$(ratio "$k" "$gf")" "$(ratio "$k" "$p")"
done

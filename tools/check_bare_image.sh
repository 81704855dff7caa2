#!/bin/sh
# Checks a freestanding image: no constructors, no undefined symbols, no vector registers, no
# instruction newer than the i486 (the oldest processor it claims), and that it fits its place
# in low memory (from its load base up to its limit, which the linker script records in the
# image from the memory layout); prints its size and budget.
set -eu
elf=$1
name=$(basename "$elf")
if readelf -S -W "$elf" | grep -E '\.(init_array|ctors|fini_array|dtors)' >/dev/null; then
    echo "$name: has global constructors or destructors:" >&2
    readelf -S -W "$elf" | grep -E '\.(init_array|ctors|fini_array|dtors)' >&2
    exit 1
fi
undefined=$(nm -u "$elf" || true)
if [ -n "$undefined" ]; then
    echo "$name: undefined symbols:" >&2
    echo "$undefined" >&2
    exit 1
fi
# The monitor leaves the vector units off: one such instruction would fault.
vector=$(objdump -d "$elf" | grep -E '%(x|y)mm[0-9]|%mm[0-7]' | head -3 || true)
if [ -n "$vector" ]; then
    echo "$name: uses vector registers:" >&2
    echo "$vector" >&2
    exit 1
fi
# Newer than the i486: the P6's conditional moves and compares, the Pentium's counters, model
# registers and 8-byte exchange, the fast system calls, the P6's long no-ops and what came
# after. cpuid is allowed in its door alone, whose callers test the ID flag first; the model
# registers in the amd64 trampoline alone, which runs only after the long-mode check.
newer='^(cmov|fcmov|fcomi|fucomi|rdtsc|rdpmc|rdmsr|wrmsr|cmpxchg8b|sysenter|sysexit|syscall|sysret|nop[lw]|endbr32|fxsave|fxrstor|prefetch|movnti|[lms]fence|clflush|fisttp|popcnt|lzcnt|tzcnt|ud1|cpuid)'
cpuid_door='_ZN3ldr5cpuidEjPj'
trampoline='amd64_trampoline_code'
found=$(objdump -d --no-show-raw-insn "$elf" | awk -v newer="$newer" -v door="$cpuid_door" \
    -v trampoline="$trampoline" '
    /^[0-9a-f]+ <[^.][^>]*>:$/ { f = substr($2, 2, length($2) - 3) }
    NF >= 2 && /^ *[0-9a-f]+:\t/ {
        split($0, part, "\t"); split(part[2], word, " "); m = word[1]
        if (m !~ newer || (m == "cpuid" && f == door)) next
        if ((m == "rdmsr" || m == "wrmsr") && f == trampoline) next
        print f ": " $0
    }')
if [ -n "$found" ]; then
    echo "$name: uses instructions newer than the i486:" >&2
    echo "$found" | head -5 >&2
    exit 1
fi
symbol() { nm "$elf" | awk -v s="$1" '$3 == s { print $1 }'; }
file_size=$((0x$(symbol __data_end)))
memory=$((0x$(symbol _end)))
base=$((0x$(symbol __loader_base)))
limit=$((0x$(symbol __loader_limit)))
budget=$((limit - base))
awk -v n="$name" -v f="$file_size" -v m="$memory" -v b="$budget" -v l="$limit" 'BEGIN {
    printf "%s: image %d bytes (%.1f KiB) in the file, %d bytes (%.1f KiB) in memory with bss, stack and low-memory area: %.0f%% of the %d KiB below 0x%X\n",
        n, f, f / 1024, m, m / 1024, m * 100 / b, b / 1024, l }'
if [ "$memory" -gt "$budget" ]; then
    printf '%s: does not fit below 0x%X\n' "$name" "$limit" >&2
    exit 1
fi

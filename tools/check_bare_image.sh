#!/bin/sh
# Checks a freestanding image: no constructors, no undefined symbols, and prints its size.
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
size -A -d "$elf" | awk -v n="$name" '
    $1 ~ /^\./ && $1 != ".comment" { total += $2 }
    END { printf "%s: image %d bytes (%.1f KiB)\n", n, total, total / 1024 }'

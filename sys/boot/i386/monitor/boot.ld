/* The boot image's fixed part: the first stages' sector at file offset 0 (linked at 0), then
   the monitor, linked and run at MONITOR_BASE. The loader image is appended to the file. Run
   through the C preprocessor for the memory layout. */
#include "sys/boot/i386/monitor/layout.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(front)

mon_base = MONITOR_BASE;
mon_segment = mon_base >> 4;

SECTIONS
{
    .front 0 : AT(0) {
        *(.front)
        . = FRONT_SIZE;
    }
    .monitor mon_base : AT(FRONT_SIZE) {
        *(.monitor)
        . = ALIGN(SECTOR_SIZE);
    }
    mon_file_size = ABSOLUTE(. - mon_base);
    mon_sectors = mon_file_size / SECTOR_SIZE;
    .monitor_bss (NOLOAD) : { *(.monitor_bss) }
    mon_end = .;
    /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note*) *(.comment) }
}

ASSERT(mon_end <= MONITOR_LIMIT, "monitor too big")
ASSERT(SIZEOF(.front) == FRONT_SIZE, "first sector too big")

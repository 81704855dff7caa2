/* The hard-disk stage: one boot sector, run at STAGE_BASE. The boot image's symbols (the
   monitor's size, segment and entry) come from boot_front.elf, linked in as symbols only. Run
   through the C preprocessor for the memory layout. */
#include "sys/boot/i386/libi386/memory_layout.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(disk_stage)

SECTIONS
{
    .diskstage STAGE_BASE : AT(0) { *(.diskstage) }
    /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note*) *(.comment) }
}

/* The monitor in 512-byte sectors. */
mon_disk_sectors = mon_file_size / 512;

ASSERT(SIZEOF(.diskstage) == 512, "disk stage is not one sector")

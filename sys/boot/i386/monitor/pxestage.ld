/* The network boot stage: its sector, run at STAGE_BASE, padded to FRONT_SIZE; the monitor and
   the loader follow it in the image. The boot image's symbols (the monitor's size, base and
   entry) come from boot_front.elf, linked in as symbols only. Run through the C preprocessor
   for the memory layout. */
#include "sys/boot/i386/monitor/layout.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(pxe_stage)

SECTIONS
{
    .pxestage STAGE_BASE : AT(0) {
        *(.pxestage)
        . = FRONT_SIZE;
    }
    /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note*) *(.comment) }
}

/* Where the loader lies in the image: the firmware puts the image at STAGE_BASE. */
pxe_loader_offset = LOADER_BASE - STAGE_BASE;

ASSERT(SIZEOF(.pxestage) == FRONT_SIZE, "network boot stage too big")
ASSERT(FRONT_SIZE + mon_file_size <= pxe_loader_offset, "monitor too big for the network image")

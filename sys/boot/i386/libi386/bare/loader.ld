/* The bare loader image: linked at loader address 0; the boot monitor places it at physical
   LOADER_BASE and runs it in segments based there. The stack and the argument block above it
   lie past the zeroed bss, inside the image's memory (which ends at _end). Run through the C
   preprocessor for the memory layout. */
#include "sys/boot/i386/libi386/memory_layout.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* For the image check. */
__loader_base = LOADER_BASE;
__loader_limit = LOADER_LIMIT;

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* The system zlib's position-independent code finds its tables relative to this; no
       entry of it is ever read. */
    .got : { *(.got) *(.got.plt) }
    __data_end = .;
    __bss_start = .;
    .bss : { *(.bss .bss.*) *(COMMON) }
    . = ALIGN(16);
    __bss_end = .;
    .stack (NOLOAD) : {
        . += LOADER_STACK_SIZE;
        __stack_top = .;
        . += HANDOVER_GAP;
        __handover_args = .;
        . += HANDOVER_WORDS * 4;
    }
    . = ALIGN(16);
    _end = .;
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

ASSERT(__stack_top % 16 == 0, "loader stack top not 16-byte aligned")
ASSERT(LOADER_BASE + _end <= LOADER_LIMIT,
       "loader image, stack and low-memory area do not fit below the loader's limit")

/* The bare loader image: linked at loader address 0; the boot monitor places it at physical
   0xA000 and runs it in segments based there. The stack and the argument block above it lie
   past the zeroed bss, inside the image's memory (which ends at _end). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

LOAD_BASE = 0xA000;
/* iPXE lowers the top of conventional memory to 0x9C400; the image must stay below it. */
MEMORY_LIMIT = 0x9C000;
/* Bounce buffers of up to 18 KB live on the stack, under the interpreter's own frames. */
STACK_SIZE = 0x10000;
/* The entry stack pointer lies this far below the argument block. */
HANDOVER_GAP = 4000;

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __data_end = .;
    __bss_start = .;
    .bss : { *(.bss .bss.*) *(COMMON) }
    . = ALIGN(16);
    __bss_end = .;
    .stack (NOLOAD) : {
        . += STACK_SIZE;
        __stack_top = .;
        . += HANDOVER_GAP;
        __handover_args = .;
        . += 6 * 4;
    }
    . = ALIGN(16);
    _end = .;
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

ASSERT(__stack_top % 16 == 0, "loader stack top not 16-byte aligned")
ASSERT(LOAD_BASE + _end <= MEMORY_LIMIT,
       "loader image, stack and low-memory area do not fit below 0x9C000")

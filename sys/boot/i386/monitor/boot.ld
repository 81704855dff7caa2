/* The boot image's fixed part: the first stages' sector at file offset 0 (linked at 0), then
   the monitor, linked and run at mon_base. The loader image is appended to the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(front)

mon_base = 0x1000;
mon_segment = mon_base >> 4;

SECTIONS
{
    .front 0 : AT(0) {
        *(.front)
        . = 2048;
    }
    .monitor mon_base : AT(2048) {
        *(.monitor)
        . = ALIGN(2048);
    }
    mon_file_size = ABSOLUTE(. - mon_base);
    mon_sectors = mon_file_size / 2048;
    .monitor_bss (NOLOAD) : { *(.monitor_bss) }
    mon_end = .;
    /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note*) *(.comment) }
}

/* The CD stage runs at 0x7C00 with its stack below; the monitor must stay clear of both. */
ASSERT(mon_end <= 0x7000, "monitor too big")
ASSERT(SIZEOF(.front) == 2048, "first sector too big")

/* The hard-disk stage: one boot sector, run at 0x7C00. The boot image's symbols (the monitor's
   size, segment and entry) come from boot_front.elf, linked in as symbols only. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(disk_stage)

SECTIONS
{
    .diskstage 0x7C00 : AT(0) { *(.diskstage) }
    /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note*) *(.comment) }
}

/* The monitor in 512-byte sectors. */
mon_disk_sectors = mon_file_size / 512;

ASSERT(SIZEOF(.diskstage) == 512, "disk stage is not one sector")

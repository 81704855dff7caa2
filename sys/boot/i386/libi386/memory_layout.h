/* Where the first boot stages, the boot monitor and the loader lie in the PC's low memory,
   stated once for all who place or check them: the monitor and the stages (assembly), the
   linker scripts (through the C preprocessor), the image check (through the symbols the
   loader's script records), the bare doors and the simulated PC (C++). Plain preprocessor
   numbers, which all of them read. */
#pragma once

/* The boot monitor, linked and run here; it ends below MONITOR_LIMIT, clear of the first
   stages and their stack. */
#define MONITOR_BASE 0x1000
#define MONITOR_LIMIT 0x7000
/* The first stages (the CD stage and the hard-disk stage) run here, their stack below. */
#define STAGE_BASE 0x7C00
/* The bootinfo record the hard-disk stage hands over; the simulated PC puts its own here too. */
#define BOOTINFO_ADDRESS 0x8000

/* The loader image: placed here, entered at its first byte in segments based here. */
#define LOADER_BASE 0xA000
/* iPXE lowers the top of conventional memory to 0x9C400; nothing of ours goes above this. */
#define LOADER_LIMIT 0x9C000
#define LOADER_MAX_SIZE (LOADER_LIMIT - LOADER_BASE)
/* Parts of the loader's image: its stack and the area the firmware's buffers are carved from
   (the disk bounce area of 63 KB, two halves of a track of 63 sectors, the CD bounce area of
   16 KB, the PXE parameter and data areas of 16 KB, the memory-map entry and the like). */
#define LOADER_STACK_SIZE 0x10000
#define LOW_MEMORY_SIZE 0x20000
/* The most 16-bit words a far call takes on the firmware's stack; the monitor copies them. */
#define FIRMWARE_STACK_WORDS 16
/* The argument block lies this far above the loader's entry stack pointer. */
#define HANDOVER_GAP 4000
#define HANDOVER_WORDS 6

/* Where Multiboot puts the whole boot image. */
#define MULTIBOOT_LOAD 0x100000

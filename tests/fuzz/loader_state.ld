/* The loader's writable data (its layers' .data and .bss, never the simulator's) gathered in
   one place between two symbols, so that a harness can put it back as the program was loaded
   before each input: every loader variable is constant-initialised, so that is a fresh
   loader. Read-only-after-relocation data stays where it is. */
SECTIONS
{
  .ldr_state : ALIGN(64)
  {
    __ldr_state_start = .;
    *libldr_stand.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]* .bss .bss.* COMMON)
    *libldr_forth.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]* .bss .bss.* COMMON)
    *libldr_common.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]* .bss .bss.* COMMON)
    *libldr_i386.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]* .bss .bss.* COMMON)
    *libldr_startup.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]* .bss .bss.* COMMON)
    *libldr_zfs.a:*(.data .data.[!r]* .data.rel .data.rel.[!r]* .bss .bss.* COMMON)
    . = ALIGN(64);
    __ldr_state_end = .;
  }
}
INSERT BEFORE .data;

/* The boot benchmark's kernel: an i386 ELF kernel linked as the loader expects (at KERNBASE +
   4 MB, entered at physical 4 MB) that GRUB can start too, through a Multiboot header whose
   address fields load the whole file at 4 MB. Its bulk is the file PAYLOAD, included by the
   assembler. On entry it ends QEMU through isa-debug-exit (status 0x21): the moment measured. */
#define KERNBASE 0xC0000000
#define MULTIBOOT_MAGIC 0x1BADB002
#define MULTIBOOT_ADDRESSES 0x00010000

    .text
    .balign 4
multiboot_header:
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_ADDRESSES
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_ADDRESSES)
    .long multiboot_header - KERNBASE /* where the header lies */
    .long __executable_start - KERNBASE /* the file's first byte */
    .long 0 /* the whole file */
    .long 0 /* no zeroed memory */
    .long _start - KERNBASE

    .globl _start
_start:
    mov $0x10, %al
    outb %al, $0xF4
1:  hlt
    jmp 1b

    .section .rodata
    .incbin PAYLOAD

    .section .note.GNU-stack, "", @progbits

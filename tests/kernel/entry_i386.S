/* Entry of the i386 test kernel. The loader places a kernel linked at KERNBASE + 4 MB at
   physical 4 MB and enters it with paging off, flat segments and, on the boot monitor's stack,
   a return slot and the eight words. Segments based at -KERNBASE (modulo 2^32) let the code run
   at its linked addresses without page tables, and put physical address P at KERNBASE + P. */
#define KERNBASE 0xC0000000
#define SEL_CODE 0x08
#define SEL_DATA 0x10

    .text
    .globl _start
_start:
    cli
    cld
    lgdt gdt_pointer - KERNBASE
    /* The words, as the new segments reach them. */
    lea KERNBASE + 4(%esp), %ebx
    ljmp $SEL_CODE, $1f
1:  mov $SEL_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov %eax, %fs
    mov %eax, %gs
    mov %eax, %ss
    mov $stack_top, %esp
    push %ebx
    call kernel_entry_i386
2:  hlt
    jmp 2b

    .section .rodata
    .balign 8
/* Null, code, data: 4 GB segments of 4 KB granules based at 0x40000000 = -KERNBASE. */
gdt:
    .quad 0
    .quad 0x40CF9A000000FFFF
    .quad 0x40CF92000000FFFF
gdt_end:
gdt_pointer:
    .word gdt_end - gdt - 1
    .long gdt - KERNBASE

    .bss
    .balign 16
    .skip 16384
stack_top:

    .section .note.GNU-stack, "", @progbits

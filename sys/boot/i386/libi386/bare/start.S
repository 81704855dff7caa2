/* Entry of the bare loader, the image's first byte: the boot monitor jumps here with the load
   base in eax and the argument block HANDOVER_GAP bytes above the stack pointer. The short
   header after the first jump tells the first boot stages and the monitor how big the image is
   and where its stack goes. */
#include "sys/boot/i386/libi386/memory_layout.h"

    .section .text.entry, "ax"
    .globl _start
_start:
    jmp 1f
    .balign 4
image_header:
    .ascii "LDIM"
    .long __data_end        /* bytes of the image file */
    .long __stack_top       /* loader address of the entry stack pointer */
    .long _end              /* first loader address past the image's memory */
1:  cld
    mov %eax, load_base_value
    mov $__bss_start, %edi
    mov $__bss_end, %ecx
    sub %edi, %ecx
    xor %eax, %eax
    rep stosb
    lea HANDOVER_GAP(%esp), %eax
    push %eax
    call _ZN3ldr13main_sequenceEPNS_13handover_argsE
    push $1
    call _ZN3ldr12monitor_exitEi

    .data
    .globl load_base_value
load_base_value:
    .long 0

    .section .note.GNU-stack, "", @progbits

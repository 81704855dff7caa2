/* The network boot stage: the first sector of a NAME.pxe image, which PXE firmware fetches
   and starts at STAGE_BASE with ES:BX pointing at its PXENV+ structure (and the !PXE one on
   the stack, which the loader finds again through PXENV+). The image holds the monitor after
   this sector and the loader at LOADER_BASE - STAGE_BASE, so that only the monitor moves. Linked
   against the boot image's symbols (the monitor's size and entry). */
#include "sys/boot/i386/monitor/layout.h"

#define KIND_PXE 0x2

    .section .pxestage, "awx"
    .code16
    .globl pxe_stage
pxe_stage:
    cli
    /* The PXENV+ structure's physical address, before ES changes. */
    xor %edx, %edx
    mov %es, %dx
    shl $4, %edx
    movzwl %bx, %ebx
    add %ebx, %edx
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss /* no interrupt before the next instruction */
    mov $STAGE_BASE, %sp
    sti
    cld
    mov %edx, handover_pxenv
    mov boot_flags, %eax
    mov %eax, handover_flags
    mov $STAGE_BASE + FRONT_SIZE, %si
    mov $mon_base, %di
    mov $mon_file_size, %cx
    rep movsb
    mov $handover, %si
    ljmp $0, $mon_entry16

/* The default boot flags, as in the boot image; tools patch the word after the magic. */
    .balign 4
boot_config:
    .long BOOT_CONFIG_MAGIC
boot_flags:
    .long 0

/* The argument block handed to the monitor. */
handover:
handover_flags:
    .long 0
    .long 0 /* no boot device */
    .long KIND_PXE
handover_pxenv:
    .long 0
    .long 0, 0

    .section .note.GNU-stack, "", @progbits

/* The hard-disk boot stage: a protective-MBR boot sector (real mode, loaded at STAGE_BASE)
   that finds the GPT partition of type "Brantix boot", reads the boot image kept there (the
   first stages' sector, the monitor and the loader: a NAME.boot file) and enters the monitor
   with the boot disk's identity. It is linked against the boot image's symbols, so it goes
   with the boot image of the same build; tools/install-boot.py puts both on a disk and fills
   in the parameters at the end of the sector. */
#include "sys/boot/i386/monitor/layout.h"

/* Scratch memory between this sector and the loader, zeroed first: the read packet, the
   bootinfo record handed over, a sector buffer. */
#define DAP (STAGE_BASE + 512)
#define DAP_COUNT (DAP + 2)
#define DAP_SEGMENT (DAP + 6)
#define DAP_LBA (DAP + 8)
#define BOOTINFO_SIZE 136
#define BOOTINFO_SIZE_FIELD 48
#define BOOTINFO_BIOS_DRIVE 53
#define BUFFER (BOOTINFO_ADDRESS + 512)
#define BUFFER_END (BUFFER + 512)

#define READ_CHUNK 64 /* sectors per BIOS read: 32 KB */
#define FRONT_SECTORS (FRONT_SIZE / 512)
#define GPT_ENTRY_SIZE 128

    .section .diskstage, "awx"
    .code16
    .globl disk_stage
disk_stage:
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss /* no interrupt before the next instruction */
    mov $STAGE_BASE, %sp
    sti
    cld
    mov $DAP, %di
    mov $(BUFFER - DAP) / 2, %cx
    rep stosw
    movb $16, DAP
    movb $1, BOOTINFO_ADDRESS /* version */
    movb $BOOTINFO_SIZE, BOOTINFO_ADDRESS + BOOTINFO_SIZE_FIELD
    mov %dl, BOOTINFO_ADDRESS + BOOTINFO_BIOS_DRIVE

    /* Every read below is an extended (LBA) read. */
    mov $0x41, %ah
    mov $0x55AA, %bx
    int $0x13
    mov $no_edd_message, %bp
    jc fail
    cmp $0xAA55, %bx
    jne fail
    shr %cl
    jnc fail
    /* The unit is the hard disk's number: drive 0x80 is unit 0. */
    mov BOOTINFO_ADDRESS + BOOTINFO_BIOS_DRIVE, %al
    and $0x0F, %al
    or %al, boot_device + 2

    /* The GPT header, sector 1, with entries of the usual size (the only one tools write). */
    xor %eax, %eax
    inc %ax
    call read_one
    mov $no_partition_message, %bp
    cmpl $0x20494645, BUFFER /* "EFI PART" */
    jne fail
    cmpl $0x54524150, BUFFER + 4
    jne fail
    cmpl $GPT_ENTRY_SIZE, BUFFER + 84
    jne fail
    /* A count above 65535 is a damaged header, not a table to scan for long. */
    cmpw $0, BUFFER + 82
    jne fail
    mov BUFFER + 80, %edx
    mov BUFFER + 72, %eax
    jmp next_sector

read_error:
    mov $read_error_message, %bp
/* Prints the message at bp through the BIOS and stops. */
fail:
    mov %bp, %si
1:  lodsb
    test %al, %al
    jz 2f
    mov $0x0E, %ah
    xor %bx, %bx
    int $0x10
    jmp 1b
2:  hlt
    jmp 2b

    /* eax = LBA of the next sector of entries, edx = entries left. */
next_sector:
    call read_one
    mov $BUFFER, %si
next_entry:
    sub $1, %edx
    jb fail
    push %si
    mov $boot_type, %di
    mov $16, %cx
    repe cmpsb
    pop %si
    jne 1f
    /* A used entry within the first 2 TiB: first LBA not 0, last not below it. */
    mov 36(%si), %ecx
    or 44(%si), %ecx
    jnz 1f
    mov 32(%si), %ecx
    jecxz 1f
    mov 40(%si), %edi
    sub %ecx, %edi
    jae found
1:  add $GPT_ENTRY_SIZE, %si
    cmp $BUFFER_END, %si
    jb next_entry
    jmp next_sector

    /* ecx = the partition's first LBA, edi = its size in sectors less one. The boot image
       must fit in it and hold a loader of a size the monitor takes. */
found:
    lea FRONT_SECTORS(%ecx), %eax
    inc %edi
    mov $bad_partition_message, %bp
    movzwl image_sectors, %ebx
    cmp %edi, %ebx
    ja fail
    mov $FRONT_SECTORS + mon_disk_sectors, %dx
    sub %dx, %bx
    jbe fail
    cmp $LOADER_MAX_SIZE / 512, %bx
    ja fail
    push %bx
    mov $mon_disk_sectors, %cx
    mov $mon_segment, %bx
    call read_sectors
    pop %cx
    mov $LOADER_BASE >> 4, %bx
    call read_sectors
    mov $handover, %si
    ljmp $0, $mon_entry16

/* Reads the sector at LBA eax into the buffer. */
read_one:
    mov $1, %cx
    mov $BUFFER >> 4, %bx
/* Reads cx sectors from LBA eax to bx:0 in chunks, leaving eax and bx past them and cx 0.
   Uses si and di. */
read_sectors:
    mov $READ_CHUNK, %di
    cmp %di, %cx
    jae 1f
    mov %cx, %di
1:  mov %di, DAP_COUNT
    mov %bx, DAP_SEGMENT
    mov %eax, DAP_LBA
    pushal
    mov $0x42, %ah
    mov BOOTINFO_ADDRESS + BOOTINFO_BIOS_DRIVE, %dl
    mov $DAP, %si
    int $0x13
    popal
    jc read_error
    movzwl %di, %edi
    add %edi, %eax
    imul $32, %di, %si /* 32 paragraphs a sector */
    add %si, %bx
    sub %di, %cx
    jnz read_sectors
    ret

/* 83bd6b9d-7f41-11dc-be0b-001560b84f0f as GPT stores it: the first three fields
   little-endian. */
boot_type:
    .byte 0x9d, 0x6b, 0xbd, 0x83, 0x41, 0x7f, 0xdc, 0x11
    .byte 0xbe, 0x0b, 0x00, 0x15, 0x60, 0xb8, 0x4f, 0x0f

no_edd_message:
    .asciz "no EDD"
no_partition_message:
    .asciz "no boot partition"
bad_partition_message:
    .asciz "bad boot partition"
read_error_message:
    .asciz "read error"

/* Filled in by the install tool: the boot image's size in 512-byte sectors, and in the
   argument block the boot flags and the boot device word (magic 0xA, the root partition's
   GPT index plus one, partition 0xFF, type 0: disk) to which the unit is added here. As
   built, the loader chooses the partition. The disk signature and the partition table follow
   and the tool keeps them. */
    . = disk_stage + 412
image_sectors:
    .word 0
    .word 0
handover:
    .long 0 /* boot flags */
boot_device:
    .long 0xA010FF00
    .long 0 /* kind: a disk */
    .long 0, 0
    .long BOOTINFO_ADDRESS
    . = disk_stage + 510
    .byte 0x55, 0xAA

    .section .note.GNU-stack, "", @progbits

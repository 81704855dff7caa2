/* The first sector of the boot image, two first boot stages in one: an El Torito no-emulation
   CD stage (real mode, loaded at STAGE_BASE) and a Multiboot header with its protected-mode
   entry (the whole image loaded at MULTIBOOT_LOAD). Each puts the monitor and the loader in
   place, fills the argument block for its kind of start and enters the monitor. Linked at 0:
   every address here is an offset into the sector. */
#include "sys/boot/i386/monitor/layout.h"

#define CD_READ_CHUNK 16 /* sectors per BIOS read: 32 KB */
#define CD_READ_TRIES 3
#define KIND_CD 0x1

    .section .front, "awx"
    .code16
    .globl front
front:
    jmp cd_start

/* Bytes 8 to 63: the boot-info table the CD image tool writes. */
    . = front + 8
boot_info_pvd:
    .long 0
boot_info_file:
    .long 0 /* LBA of this boot file */
boot_info_length:
    .long 0 /* its length in bytes */
boot_info_checksum:
    .long 0
    .space 40

    . = front + 64
multiboot_header:
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_AOUT_KLUDGE
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_AOUT_KLUDGE)
    .long MULTIBOOT_LOAD + multiboot_header
    .long MULTIBOOT_LOAD /* load address of the image's first byte */
    .long 0              /* load the whole file */
    .long 0              /* no bss */
    .long MULTIBOOT_LOAD + multiboot_entry

/* The default boot flags, ORed into those of every start; tools patch the word after the
   magic. */
boot_config:
    .long BOOT_CONFIG_MAGIC
boot_flags:
    .long 0

/* The argument block handed to the monitor. */
handover:
handover_flags:
    .long 0
handover_device:
    .long 0
handover_kind:
    .long 0
    .long 0, 0, 0

cd_start:
    cli
    ljmp $STAGE_BASE >> 4, $1f
1:  mov %cs, %ax
    mov %ax, %ds
    xor %ax, %ax
    mov %ax, %ss
    mov $STAGE_BASE, %sp
    sti
    cld
    mov %dl, drive
    /* The monitor follows this sector; the loader fills the rest of the file. */
    mov boot_info_length, %eax
    sub $FRONT_SIZE + mon_file_size, %eax
    jbe too_big
    cmp $LOADER_MAX_SIZE, %eax
    ja too_big
    add $SECTOR_SIZE - 1, %eax
    shr $11, %eax
    mov %ax, loader_sectors
    mov boot_info_file, %eax
    inc %eax
    mov $mon_sectors, %cx
    mov $mon_segment, %bx
    call read_sectors
    mov loader_sectors, %cx
    mov $LOADER_BASE >> 4, %bx
    call read_sectors
    mov boot_flags, %eax
    mov %eax, handover_flags
    movzbl drive, %eax
    mov %eax, handover_device
    movl $KIND_CD, handover_kind
    mov $handover, %si
    ljmp $0, $mon_entry16

/* Reads cx CD sectors from LBA eax to bx:0, in chunks, advancing eax past them. */
read_sectors:
    mov $CD_READ_CHUNK, %dx
    cmp %dx, %cx
    jae 1f
    mov %cx, %dx
1:  mov %dx, dap_count
    mov %bx, dap_segment
    mov %eax, dap_lba
    movb $CD_READ_TRIES, tries
2:  pushal
    mov $0x42, %ah
    mov drive, %dl
    mov $dap, %si
    int $0x13
    popal
    jnc 3f
    decb tries
    jnz 2b
    mov $read_error_message, %si
    jmp fail
3:  movzwl %dx, %edx
    add %edx, %eax
    shl $7, %dx /* 128 paragraphs a sector */
    add %dx, %bx
    shr $7, %dx
    sub %dx, %cx
    jnz read_sectors
    ret

too_big:
    mov $too_big_message, %si
fail:
    lodsb
    test %al, %al
    jz 1f
    mov $0x0E, %ah
    mov $0x0007, %bx
    int $0x10
    jmp fail
1:  hlt
    jmp 1b

drive:
    .byte 0
tries:
    .byte 0
loader_sectors:
    .word 0
    .balign 4
dap:
    .byte 0x10, 0
dap_count:
    .word 0
    .word 0 /* offset */
dap_segment:
    .word 0
dap_lba:
    .long 0, 0

read_error_message:
    .asciz "cdboot: read error\r\n"
too_big_message:
    .asciz "cdboot: bad image size\r\n"

/* Multiboot entry: protected mode, flat segments, interrupts off, eax = the magic and ebx =
   the information block. The boot flags come from words of the command line that start with
   '-', one letter per flag. No boot disk is known. */
    .code32
multiboot_entry:
    cli
    cld
    mov $STAGE_BASE, %esp
    xor %edx, %edx
    cmp $MULTIBOOT_BOOTED, %eax
    jne 1f
    testl $MULTIBOOT_INFO_CMDLINE, (%ebx)
    jz 1f
    mov 16(%ebx), %esi
    call parse_flags
1:  or MULTIBOOT_LOAD + boot_flags, %edx
    mov %edx, MULTIBOOT_LOAD + handover_flags
    mov $MULTIBOOT_LOAD + FRONT_SIZE, %esi
    mov $mon_base, %edi
    mov $mon_file_size, %ecx
    rep movsb
    mov $MULTIBOOT_LOAD + handover, %esi
    mov $MULTIBOOT_LOAD + FRONT_SIZE + mon_file_size, %edi
    mov $mon_entry32, %eax /* absolute: this code does not run where it is linked */
    jmp *%eax

/* ORs into edx the flags named by the text at esi. */
parse_flags:
1:  lodsb
    test %al, %al
    jz 9f
    cmp $' ', %al
    je 1b
    cmp $'-', %al
    jne 5f
2:  lodsb
    test %al, %al
    jz 9f
    cmp $' ', %al
    je 1b
    mov $MULTIBOOT_LOAD + flag_letters, %edi
3:  cmpb $0, (%edi)
    je 2b
    cmp (%edi), %al
    je 4f
    add $5, %edi
    jmp 3b
4:  or 1(%edi), %edx
    jmp 2b
5:  lodsb
    test %al, %al
    jz 9f
    cmp $' ', %al
    jne 5b
    jmp 1b
9:  ret

flag_letters:
    .byte 'a'
    .long 0x1 /* ask for the root device */
    .byte 'C'
    .long 0x2000 /* root on the CD */
    .byte 'd'
    .long 0x40 /* enter the debugger */
    .byte 'r'
    .long 0x20 /* the default root */
    .byte 'g'
    .long 0x8000 /* remote debugger */
    .byte 'D'
    .long 0x20000000 /* both consoles */
    .byte 'm'
    .long 0x10000 /* mute */
    .byte 'p'
    .long 0x100000 /* pause */
    .byte 'h'
    .long 0x1000 /* serial console */
    .byte 's'
    .long 0x2 /* single user */
    .byte 'v'
    .long 0x800 /* verbose */
    .byte 0

    .section .note.GNU-stack, "", @progbits

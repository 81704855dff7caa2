/* The boot monitor: runs the loader in 32-bit protected mode and serves it three ways: a BIOS
   call made in real mode on its behalf (int 0x31), exec of a kernel and exit (int 0x30). It
   lives below 64 KB so that its real-mode code and data are reachable with segment 0. */
#include "sys/boot/i386/monitor/layout.h"

#define EFLAGS_IF 0x200
#define EFLAGS_TF 0x100
#define CR0_PE 0x1
#define COM1 0x3F8
#define VIDEO_LAST_ROW (0xB8000 + 24 * 160)
/* Exceptions that push an error code. */
#define ERROR_CODE_VECTORS 0x60227D00
#define IDT_ENTRIES (INT_FIRMWARE + 1)
/* A 4 GB segment (4 KB granules, 32-bit) of the given access byte, based at LOADER_BASE. */
#define LOADER_SEGMENT(access)                                                                    \
    .quad 0x00CF00000000FFFF | (access) << 40 | (LOADER_BASE & 0xFFFFFF) << 16 |                 \
        (LOADER_BASE >> 24) << 56

    .section .monitor, "awx"

/* Real-mode entry of the CD stage: cs = 0, ds:si = the six-word argument block; the loader
   already lies at its base. */
    .code16
    .globl mon_entry16
mon_entry16:
    cli
    cld
    movzwl %si, %esi
    xor %eax, %eax
    mov %ds, %ax
    shl $4, %eax
    add %eax, %esi
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov $mon_stack_top, %sp
    call enable_a20
    xor %edi, %edi
    lgdtl gdt_pointer
    mov %cr0, %eax
    or $CR0_PE, %eax
    mov %eax, %cr0
    ljmpl $SEL_FLAT_CODE, $mon_entry32

/* Switches A20 on: through the BIOS, then the system control port, then the keyboard
   controller, testing after each. */
enable_a20:
    call a20_test
    jnz 9f
    mov $0x2401, %ax
    int $0x15
    call a20_test
    jnz 9f
    inb $0x92, %al
    or $0x02, %al
    and $0xFE, %al
    outb %al, $0x92
    call a20_test
    jnz 9f
    call kbc_wait
    mov $0xD1, %al
    outb %al, $0x64
    call kbc_wait
    mov $0xDF, %al
    outb %al, $0x60
    call kbc_wait
9:  ret

/* ZF clear when A20 is on: 0:0x500 and 0xFFFF:0x510 are then different bytes. */
a20_test:
    push %ds
    push %es
    xor %ax, %ax
    mov %ax, %ds
    not %ax
    mov %ax, %es
    mov $0x500, %bx
    movb (%bx), %dl
    movb %es:0x10(%bx), %dh
    movb $0x00, (%bx)
    movb $0xFF, %es:0x10(%bx)
    cmpb $0xFF, (%bx)
    movb %dh, %es:0x10(%bx)
    movb %dl, (%bx)
    pop %es
    pop %ds
    ret

kbc_wait:
    mov $0xFFFF, %cx
1:  inb $0x64, %al
    test $0x02, %al
    loopnz 1b
    ret

/* Protected-mode entry, flat segments, interrupts off: esi = the six-word argument block, edi
   = where the loader image lies now (0: already at its base). */
    .code32
    .globl mon_entry32
mon_entry32:
    cli
    cld
    lgdtl gdt_pointer
    ljmp $SEL_FLAT_CODE, $1f
1:  mov $SEL_FLAT_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov %eax, %fs
    mov %eax, %gs
    mov %eax, %ss
    mov $mon_stack_top, %esp
    push %edi
    call build_idt
    lidtl idt_pointer
    mov $handover, %edi
    mov $HANDOVER_WORDS, %ecx
    rep movsl
    pop %esi
    test %esi, %esi
    jz 2f
    mov $no_image_message, %ebx
    cmpl $IMAGE_MAGIC, IMAGE_HDR_MAGIC(%esi)
    jne fatal
    mov IMAGE_HDR_FILE_SIZE(%esi), %ecx
    mov $too_big_message, %ebx
    cmp $LOADER_MAX_SIZE, %ecx
    ja fatal
    mov $LOADER_BASE, %edi
    rep movsb
2:  mov $LOADER_BASE, %esi
    mov $no_image_message, %ebx
    cmpl $IMAGE_MAGIC, IMAGE_HDR_MAGIC(%esi)
    jne fatal
    mov $too_big_message, %ebx
    mov IMAGE_HDR_END(%esi), %eax
    cmp $LOADER_MAX_SIZE, %eax
    ja fatal
    mov IMAGE_HDR_STACK_TOP(%esi), %edx
    lea HANDOVER_GAP + HANDOVER_WORDS * 4(%edx), %ecx
    cmp %eax, %ecx
    ja fatal
    /* The argument block goes HANDOVER_GAP above the loader's entry stack pointer. */
    lea LOADER_BASE + HANDOVER_GAP(%edx), %edi
    mov $handover, %esi
    mov $HANDOVER_WORDS, %ecx
    rep movsl
    mov $SEL_LOADER_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov %eax, %fs
    mov %eax, %gs
    mov %eax, %ss
    mov %edx, %esp
    mov $LOADER_BASE, %eax
    xor %ebx, %ebx
    xor %ecx, %ecx
    xor %edx, %edx
    xor %esi, %esi
    xor %edi, %edi
    xor %ebp, %ebp
    ljmp $SEL_LOADER_CODE, $0

/* Fills the interrupt descriptor table: the exceptions report and stop, 0x30 and 0x31 are the
   monitor's services. Uses eax, ecx, edx, edi. */
build_idt:
    mov $idt, %edi
    mov $exception_stubs, %edx
    xor %ecx, %ecx
1:  mov %edx, %eax
    cmp $INT_SYSCALL, %ecx
    jne 2f
    mov $syscall_entry, %eax
2:  cmp $INT_FIRMWARE, %ecx
    jne 3f
    mov $firmware_entry, %eax
3:  cmp $32, %ecx
    jb 4f
    cmp $INT_SYSCALL, %ecx
    jae 4f
    mov $unexpected_entry, %eax
4:  mov %ax, (%edi)
    movw $SEL_FLAT_CODE, 2(%edi)
    movw $0x8E00, 4(%edi)
    shr $16, %eax
    mov %ax, 6(%edi)
    add $8, %edi
    add $8, %edx
    inc %ecx
    cmp $IDT_ENTRIES, %ecx
    jb 1b
    ret

/* int 0x31: the firmware call. On the loader's stack: eip, cs, eflags, then the loader address
   of the register block, the loader address of the 16-bit words the call takes on the
   firmware's stack and their count (at most FIRMWARE_STACK_WORDS are taken). The loader's
   registers all come back unchanged. */
firmware_entry:
    pushal
    push %ds
    push %es
    push %fs
    push %gs
    mov 48 + 12(%esp), %esi
    add $LOADER_BASE, %esi
    mov $SEL_FLAT_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov %esi, caller_block
    mov $call_block, %edi
    mov $REG_BLOCK_SIZE / 4, %ecx
    rep movsl
    mov 48 + 20(%esp), %ecx
    cmp $FIRMWARE_STACK_WORDS, %ecx
    jbe 7f
    mov $FIRMWARE_STACK_WORDS, %ecx
7:  mov %ecx, call_stack_count
    mov 48 + 16(%esp), %esi
    add $LOADER_BASE, %esi
    mov $call_stack_words, %edi
    rep movsw
    mov %ss, caller_ss
    mov %esp, caller_esp
    mov %eax, %ss
    mov $mon_stack_top, %esp
    ljmp $SEL_REAL_CODE, $1f
    .code16
1:  mov $SEL_REAL_DATA, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    mov %ax, %ss
    mov %cr0, %eax
    and $~CR0_PE, %eax
    mov %eax, %cr0
    ljmp $0, $2f
2:  xor %ax, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    lidtl real_idt_pointer
    /* The stack words lie above the return frame of either kind of call. */
    mov call_stack_count, %cx
    shl $1, %cx
    sub %cx, %sp
    mov %sp, %di
    mov $call_stack_words, %si
    rep movsb
    mov call_block + REG_EFLAGS, %eax
    testl $CONTROL_FAR_CALL, call_block + REG_CONTROL
    jnz 3f
    /* A software interrupt: the vector from the table, the caller's flags as the image its
       iret restores, and the handler entered with interrupts and tracing off. */
    movzbl call_block + REG_TARGET, %ebx
    mov (,%ebx,4), %ebx
    mov %ebx, call_address
    pushw %ax
    and $~(EFLAGS_IF | EFLAGS_TF), %eax
    jmp 4f
3:  mov call_block + REG_TARGET, %ebx
    mov %ebx, call_address
4:  push %eax
    pushw call_block + REG_DS
    mov call_block + REG_ES, %ax
    mov %ax, %es
    mov call_block + REG_FS, %ax
    mov %ax, %fs
    mov call_block + REG_GS, %ax
    mov %ax, %gs
    mov call_block + REG_EAX, %eax
    mov call_block + REG_ECX, %ecx
    mov call_block + REG_EDX, %edx
    mov call_block + REG_EBX, %ebx
    mov call_block + REG_EBP, %ebp
    mov call_block + REG_ESI, %esi
    mov call_block + REG_EDI, %edi
    pop %ds
    popfl
    lcallw *%cs:call_address
    pushfl
    popl %cs:call_flags
    mov %eax, %cs:call_block + REG_EAX
    mov %ecx, %cs:call_block + REG_ECX
    mov %edx, %cs:call_block + REG_EDX
    mov %ebx, %cs:call_block + REG_EBX
    mov %ebp, %cs:call_block + REG_EBP
    mov %esi, %cs:call_block + REG_ESI
    mov %edi, %cs:call_block + REG_EDI
    cli
    xor %eax, %eax
    mov %ds, %ax
    mov %eax, %cs:call_block + REG_DS
    mov %es, %ax
    mov %eax, %cs:call_block + REG_ES
    mov %fs, %ax
    mov %eax, %cs:call_block + REG_FS
    mov %gs, %ax
    mov %eax, %cs:call_block + REG_GS
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %ss
    mov $mon_stack_top, %esp
    testl $CONTROL_RETURN_FLAGS, call_block + REG_CONTROL
    jz 5f
    mov call_flags, %eax
    mov %eax, call_block + REG_EFLAGS
    /* The firmware may have loaded descriptor tables of its own. */
5:  lgdtl gdt_pointer
    lidtl idt_pointer
    mov %cr0, %eax
    or $CR0_PE, %eax
    mov %eax, %cr0
    ljmpl $SEL_FLAT_CODE, $6f
    .code32
6:  cld
    mov $SEL_FLAT_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov $call_block, %esi
    mov caller_block, %edi
    mov $REG_BLOCK_SIZE / 4, %ecx
    rep movsl
    lss caller_esp, %esp
    pop %gs
    pop %fs
    pop %es
    pop %ds
    popal
    iret

/* int 0x30: the monitor's system calls, eax = the call. On the loader's stack: eip, cs,
   eflags, then the arguments. */
syscall_entry:
    cmp $SYS_EXEC, %eax
    je exec
    cmp $SYS_EXIT, %eax
    je restart
    iret

/* Enters a physical address with flat segments and, on the monitor's stack, a return slot and
   the eight words the caller passed, as a called function sees its arguments. */
exec:
    lea LOADER_BASE + 12(%esp), %esi
    mov $SEL_FLAT_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov %eax, %fs
    mov %eax, %gs
    mov %eax, %ss
    lodsl
    mov %eax, %ebx
    mov $mon_stack_top - 4 * EXEC_WORDS, %edi
    mov %edi, %esp
    mov $EXEC_WORDS, %ecx
    rep movsl
    push $restart
    xor %eax, %eax
    xor %ecx, %ecx
    xor %edx, %edx
    xor %esi, %esi
    xor %edi, %edi
    xor %ebp, %ebp
    jmp *%ebx

/* Restarts the machine: a reset pulse from the keyboard controller, and if that does nothing,
   a triple fault. */
restart:
    cli
    mov $0x10000, %ecx
1:  inb $0x64, %al
    test $0x02, %al
    loopnz 1b
    mov $0xFE, %al
    outb %al, $0x64
    mov $0x1000000, %ecx
2:  loop 2b
    lidtl null_idt_pointer
    int $3
    jmp restart

/* Exceptions: one stub per vector pushes its number. The report goes to the first serial port
   and the screen's last row, and the machine stops. */
    .balign 8
exception_stubs:
    .set vector, 0
    .rept 32
    .balign 8
    push $vector
    jmp exception
    .set vector, vector + 1
    .endr

unexpected_entry:
    push $0xFF
exception:
    mov $SEL_FLAT_DATA, %eax
    mov %eax, %ds
    mov %eax, %es
    mov (%esp), %ecx
    lea 4(%esp), %ebp
    xor %edx, %edx
    cmp $32, %ecx
    jae 1f
    mov $ERROR_CODE_VECTORS, %eax
    bt %ecx, %eax
    jnc 1f
    mov (%ebp), %edx
    add $4, %ebp
1:  mov $VIDEO_LAST_ROW, %edi
    mov $exception_message, %ebx
    call put_text
    mov %ecx, %eax
    call put_hex
    mov $at_message, %ebx
    call put_text
    mov 4(%ebp), %eax
    call put_hex
    mov $colon_message, %ebx
    call put_text
    mov (%ebp), %eax
    call put_hex
    mov $error_message, %ebx
    call put_text
    mov %edx, %eax
    call put_hex
    mov $newline_message, %ebx
    call put_text
    jmp halt

/* A boot failure before the loader runs: ebx = the message. */
fatal:
    mov $VIDEO_LAST_ROW, %edi
    call put_text
    mov $newline_message, %ebx
    call put_text
halt:
    cli
    hlt
    jmp halt

/* Prints the text at ebx to the serial port and at edi on the screen. */
put_text:
    movb (%ebx), %al
    test %al, %al
    jz 1f
    call put_char
    inc %ebx
    jmp put_text
1:  ret

/* Prints eax as eight hex digits. */
put_hex:
    push %ecx
    push %edx
    mov %eax, %edx
    mov $8, %ecx
1:  rol $4, %edx
    mov %edx, %eax
    and $0xF, %eax
    movb hex_digits(%eax), %al
    call put_char
    loop 1b
    pop %edx
    pop %ecx
    ret

put_char:
    push %ecx
    push %edx
    push %eax
    mov $COM1 + 5, %dx
    mov $0x10000, %ecx
1:  inb %dx, %al
    test $0x20, %al
    loopz 1b
    pop %eax
    mov $COM1, %dx
    outb %al, %dx
    cmp $' ', %al
    jb 2f
    movb %al, (%edi)
    movb $0x4F, 1(%edi)
    add $2, %edi
2:  pop %edx
    pop %ecx
    ret

    .balign 8
gdt:
    .quad 0
    .quad 0x00CF9A000000FFFF /* flat code */
    .quad 0x00CF92000000FFFF /* flat data */
    LOADER_SEGMENT(0x9A) /* loader code */
    LOADER_SEGMENT(0x92) /* loader data */
    .quad 0x00009A000000FFFF /* 16-bit code, for the way down to real mode */
    .quad 0x000092000000FFFF /* 16-bit data */
gdt_end:
    .balign 4
    .word 0
gdt_pointer:
    .word gdt_end - gdt - 1
    .long gdt
    .word 0
idt_pointer:
    .word IDT_ENTRIES * 8 - 1
    .long idt
    .word 0
real_idt_pointer:
    .word 0x3FF
    .long 0
    .word 0
null_idt_pointer:
    .word 0
    .long 0

hex_digits:
    .ascii "0123456789abcdef"
exception_message:
    .asciz "\r\nmonitor: exception 0x"
at_message:
    .asciz " at "
colon_message:
    .asciz ":"
error_message:
    .asciz " error 0x"
newline_message:
    .asciz "\r\n"
no_image_message:
    .asciz "\r\nmonitor: no loader image"
too_big_message:
    .asciz "\r\nmonitor: loader image too big"

    .section .monitor_bss, "aw", @nobits
    .balign 8
idt:
    .space IDT_ENTRIES * 8
handover:
    .space HANDOVER_WORDS * 4
call_block:
    .space REG_BLOCK_SIZE
call_stack_words:
    .space FIRMWARE_STACK_WORDS * 2
call_stack_count:
    .long 0
call_address:
    .long 0
call_flags:
    .long 0
caller_block:
    .long 0
caller_esp:
    .long 0
caller_ss:
    .long 0
    .balign 16
mon_stack:
    .space 8192
mon_stack_top:

    .section .note.GNU-stack, "", @progbits

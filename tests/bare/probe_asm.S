/* The probe's machine pieces: a real-mode routine that records the registers a firmware call
   brings and leaves the ones it is told to, a check that the loader's own registers survive the
   call, and a flat routine entered by exec that reports its stack. */

/* Real-mode routine, entered by far call (offset 0) or as an interrupt handler (offset
   rm_int_offset), with cs = its paragraph. By far call it also records the first four words
   the caller left on the stack above the return address. */
#define AT(field) %cs:(field - rm_probe)

    .text
    .code16
    .balign 16
    .globl rm_probe, rm_int_offset, rm_seen, rm_give, rm_seen_stack
rm_probe:
    call record
    movl $0, AT(seen_image)
    push %bp
    mov %sp, %bp
    mov 6(%bp), %eax
    mov %eax, AT(rm_seen_stack)
    mov 10(%bp), %eax
    mov %eax, AT(rm_seen_stack + 4)
    pop %bp
    call give
    lret
rm_int:
    call record
    push %bp
    mov %sp, %bp
    movzwl 6(%bp), %eax
    pop %bp
    mov %eax, AT(seen_image)
    call give
    lret $2 /* keeps the flags just set, as firmware does */

record:
    mov %eax, AT(seen_eax)
    pushfl
    popl AT(seen_flags)
    mov %ecx, AT(seen_ecx)
    mov %edx, AT(seen_edx)
    mov %ebx, AT(seen_ebx)
    mov %ebp, AT(seen_ebp)
    mov %esi, AT(seen_esi)
    mov %edi, AT(seen_edi)
    xor %eax, %eax
    mov %es, %ax
    mov %eax, AT(seen_es)
    mov %ds, %ax
    mov %eax, AT(seen_ds)
    mov %fs, %ax
    mov %eax, AT(seen_fs)
    mov %gs, %ax
    mov %eax, AT(seen_gs)
    ret

give:
    mov AT(give_es), %ax
    mov %ax, %es
    mov AT(give_fs), %ax
    mov %ax, %fs
    mov AT(give_gs), %ax
    mov %ax, %gs
    mov AT(give_eax), %eax
    mov AT(give_ecx), %ecx
    mov AT(give_edx), %edx
    mov AT(give_ebx), %ebx
    mov AT(give_ebp), %ebp
    mov AT(give_esi), %esi
    mov AT(give_edi), %edi
    mov AT(give_ds), %ds
    pushl AT(give_flags)
    popfl
    ret

/* Both tables in the order of the firmware call block, from es on; seen_image is the flags
   image an interrupt handler finds on its stack (0 for a far call). */
    .balign 4
rm_seen:
seen_es: .long 0
seen_ds: .long 0
seen_fs: .long 0
seen_gs: .long 0
seen_eax: .long 0
seen_ecx: .long 0
seen_edx: .long 0
seen_ebx: .long 0
seen_flags: .long 0
seen_ebp: .long 0
seen_esi: .long 0
seen_edi: .long 0
seen_image: .long 0
rm_seen_stack: .long 0, 0
rm_give:
give_es: .long 0
give_ds: .long 0
give_fs: .long 0
give_gs: .long 0
give_eax: .long 0
give_ecx: .long 0
give_edx: .long 0
give_ebx: .long 0
give_flags: .long 0
give_ebp: .long 0
give_esi: .long 0
give_edi: .long 0

    .set rm_int_offset, rm_int - rm_probe

/* Fills every register with a pattern, makes the firmware call with the block at the first
   argument (and no stack words), and returns a mask of the registers (bit per eax, ebx, ecx, edx, esi, edi, ebp,
   ds, es, fs, gs) that came back changed. */
    .code32
    .globl firmware_call_keeps_registers
firmware_call_keeps_registers:
    push %ebp
    push %ebx
    push %esi
    push %edi
    mov 20(%esp), %eax
    push $0
    push $0
    push %eax
    mov $0x11111111, %eax
    mov $0x22222222, %ebx
    mov $0x33333333, %ecx
    mov $0x44444444, %edx
    mov $0x55555555, %esi
    mov $0x66666666, %edi
    mov $0x77777777, %ebp
    int $0x31
    push %eax
    xor %eax, %eax
    cmpl $0x11111111, (%esp)
    je 1f
    or $0x1, %eax
1:  cmp $0x22222222, %ebx
    je 1f
    or $0x2, %eax
1:  cmp $0x33333333, %ecx
    je 1f
    or $0x4, %eax
1:  cmp $0x44444444, %edx
    je 1f
    or $0x8, %eax
1:  cmp $0x55555555, %esi
    je 1f
    or $0x10, %eax
1:  cmp $0x66666666, %edi
    je 1f
    or $0x20, %eax
1:  cmp $0x77777777, %ebp
    je 1f
    or $0x40, %eax
1:  mov %ss, %ecx
    mov %ds, %edx
    cmp %ecx, %edx
    je 1f
    or $0x80, %eax
1:  mov %es, %edx
    cmp %ecx, %edx
    je 1f
    or $0x100, %eax
1:  mov %fs, %edx
    cmp %ecx, %edx
    je 1f
    or $0x200, %eax
1:  mov %gs, %edx
    cmp %ecx, %edx
    je 1f
    or $0x400, %eax
1:  add $16, %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret

/* Entered by the monitor's exec with flat segments: prints "exec:" with cs, ds, ss and the
   eight words above the return slot to the first serial port, then returns into that slot.
   Position-independent: it runs at its physical address. */
#define COM1 0x3F8
    .globl exec_target
exec_target:
    mov $'e', %al
    call put
    mov $'x', %al
    call put
    mov $'e', %al
    call put
    mov $'c', %al
    call put
    mov $':', %al
    call put
    mov %cs, %eax
    call put_word
    mov %ds, %eax
    call put_word
    mov %ss, %eax
    call put_word
    mov $1, %ebx
1:  mov (%esp,%ebx,4), %eax
    call put_word
    inc %ebx
    cmp $8, %ebx
    jbe 1b
    mov $'\r', %al
    call put
    mov $'\n', %al
    call put
    ret

/* " " and eax in hex. */
put_word:
    push %ecx
    push %edx
    mov %eax, %edx
    mov $' ', %al
    call put
    mov $8, %ecx
1:  rol $4, %edx
    mov %dl, %al
    and $0xF, %al
    add $'0', %al
    cmp $'9', %al
    jbe 2f
    add $'a' - '9' - 1, %al
2:  call put
    loop 1b
    pop %edx
    pop %ecx
    ret

put:
    push %edx
    push %eax
    mov $COM1 + 5, %dx
1:  inb %dx, %al
    test $0x20, %al
    jz 1b
    pop %eax
    mov $COM1, %dx
    outb %al, %dx
    pop %edx
    ret

    .section .note.GNU-stack, "", @progbits

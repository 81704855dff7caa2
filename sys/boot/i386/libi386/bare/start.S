/* Entry of the bare loader: the boot monitor jumps here with the load base in eax. */
    .section .text.entry, "ax"
    .globl _start
_start:
    cld
    mov %eax, load_base_value
    lea 4000(%esp), %eax
    push %eax
    call _ZN3ldr13main_sequenceEPNS_13handover_argsE
1:  hlt
    jmp 1b

    .data
    .globl load_base_value
load_base_value:
    .long 0

    .section .note.GNU-stack, "", @progbits

/* Entry of the amd64 test kernel: reached in 64-bit mode at its linked address through the
   loader's trampoline, with the boot monitor's stack as exec left it: a 32-bit return slot,
   then the module-information stream's address and the kernel end, 32 bits each. */
    .text
    .code64
    .globl _start
_start:
    cli
    cld
    movl 4(%rsp), %edi
    movl 8(%rsp), %esi
    movabs $stack_top, %rsp
    call kernel_entry_amd64
1:  hlt
    jmp 1b

    .bss
    .balign 16
    .skip 16384
stack_top:

    .section .note.GNU-stack, "", @progbits

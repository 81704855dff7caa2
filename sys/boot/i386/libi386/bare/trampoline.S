/* The amd64 trampoline: entered by the monitor's exec in 32-bit protected mode with paging off
   and flat segments, it switches the processor to long mode on the page tables and descriptor
   table of trampoline_data and enters the kernel at its 64-bit address, the stack as exec left
   it (return slot, then the words). Its addresses are physical for a loader placed at
   LOADER_BASE, as the monitor always places it. It runs only after the long-mode check. */
#include "sys/boot/i386/libi386/memory_layout.h"
#include "sys/boot/i386/libi386/bare/trampoline.h"

#define PHYS(symbol) ((symbol) + LOADER_BASE)
#define MSR_EFER 0xC0000080
#define EFER_LME 0x100
#define CR4_PSE 0x10
#define CR4_PAE 0x20
#define CR0_PG 0x80000000
#define SEL_CODE64 0x08

    .text
    .code32
    .globl amd64_trampoline_code
amd64_trampoline_code:
    cli
    mov $MSR_EFER, %ecx
    rdmsr
    or $EFER_LME, %eax
    wrmsr
    mov %cr4, %eax
    or $(CR4_PAE | CR4_PSE), %eax
    mov %eax, %cr4
    mov $PHYS(trampoline_data + TRAMPOLINE_LEVEL4), %eax
    mov %eax, %cr3
    mov %cr0, %eax
    or $CR0_PG, %eax
    mov %eax, %cr0
    /* Long mode, compatibility submode: the identity map of the first 1 GB holds this code. */
    mov PHYS(trampoline_data + TRAMPOLINE_ENTRY_HIGH), %esi
    mov PHYS(trampoline_data + TRAMPOLINE_ENTRY_LOW), %edi
    lgdt PHYS(trampoline_data + TRAMPOLINE_GDT_POINTER)
    ljmp $SEL_CODE64, $PHYS(long_mode)

    .code64
long_mode:
    /* The upper halves of the registers are undefined after the switch: zero-extend both. */
    mov %esi, %esi
    mov %edi, %edi
    shl $32, %rsi
    or %rdi, %rsi
    push %rsi
    ret
    .code32

    .section .note.GNU-stack, "", @progbits

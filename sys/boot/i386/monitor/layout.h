/* Where the boot monitor, the loader and the first stages meet: the memory layout, selectors
   and the loader image header. Included by the assembly files and the linker scripts. */
#pragma once

#include "sys/boot/i386/libi386/memory_layout.h"

/* The loader image header, after the short jump at its first byte. */
#define IMAGE_MAGIC 0x4D49444C /* "LDIM" */
#define IMAGE_HDR_MAGIC 4
#define IMAGE_HDR_FILE_SIZE 8
#define IMAGE_HDR_STACK_TOP 12
#define IMAGE_HDR_END 16

/* The monitor's descriptors. */
#define SEL_FLAT_CODE 0x08
#define SEL_FLAT_DATA 0x10
#define SEL_LOADER_CODE 0x18
#define SEL_LOADER_DATA 0x20
#define SEL_REAL_CODE 0x28
#define SEL_REAL_DATA 0x30

/* The monitor's software interrupts. */
#define INT_SYSCALL 0x30
#define INT_FIRMWARE 0x31
#define SYS_EXIT 0
#define SYS_EXEC 1
#define EXEC_WORDS 8

/* The firmware call block, fourteen words, and its control bits. */
#define REG_CONTROL 0
#define REG_TARGET 4
#define REG_ES 8
#define REG_DS 12
#define REG_FS 16
#define REG_GS 20
#define REG_EAX 24
#define REG_ECX 28
#define REG_EDX 32
#define REG_EBX 36
#define REG_EFLAGS 40
#define REG_EBP 44
#define REG_ESI 48
#define REG_EDI 52
#define REG_BLOCK_SIZE 56
#define CONTROL_FAR_CALL 0x10000
#define CONTROL_RETURN_FLAGS 0x40000

/* The Multiboot header. */
#define MULTIBOOT_MAGIC 0x1BADB002
#define MULTIBOOT_BOOTED 0x2BADB002
#define MULTIBOOT_AOUT_KLUDGE 0x00010000
#define MULTIBOOT_INFO_CMDLINE 0x4

/* The boot image: the first stages' sector, then the monitor, then the loader, each starting
   on a 2048-byte boundary (a CD sector). */
#define FRONT_SIZE 2048
#define SECTOR_SIZE 2048

/* The default boot flags word in the first sector, found by its magic. */
#define BOOT_CONFIG_MAGIC 0x47464342 /* "BCFG" */

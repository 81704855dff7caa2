/* Where the amd64 trampoline finds its data in amd64_trampoline_data (doors.h), for the
   trampoline's assembly and the static checks of the door that defines the data. Plain
   preprocessor numbers. */
#pragma once

#define TRAMPOLINE_LEVEL4 0
#define TRAMPOLINE_GDT_POINTER 12312
#define TRAMPOLINE_ENTRY_HIGH 12324
#define TRAMPOLINE_ENTRY_LOW 12328

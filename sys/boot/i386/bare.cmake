# The freestanding images for the bare PC: the loader's own layers, compiled for a 32-bit
# machine with nothing beneath it (ldr_*_bare, made with the hosted ones), linked with the bare
# doors alone; then the boot images that start it (Multiboot kernel and El Torito CD) through our
# boot monitor.
set(LDR_BARE_DIR ${CMAKE_SOURCE_DIR}/sys/boot/i386/libi386/bare)
set(LDR_MONITOR_DIR ${CMAKE_SOURCE_DIR}/sys/boot/i386/monitor)
# The entry, the doors and the amd64 trampoline; the loader's programs also link the rest of the
# directory (the compiler's memory functions, which the loader's runtime provides).
set(BARE_DOOR_SOURCES ${LDR_BARE_DIR}/start.S ${LDR_BARE_DIR}/doors.cpp
  ${LDR_BARE_DIR}/trampoline.S)
file(GLOB BARE_PLATFORM_SOURCES CONFIGURE_DEPENDS ${LDR_BARE_DIR}/*.cpp ${LDR_BARE_DIR}/*.S)
list(REMOVE_ITEM BARE_PLATFORM_SOURCES ${BARE_DOOR_SOURCES})
# The linker scripts take the memory layout from its header through the C preprocessor: the
# tree's NAME.ld becomes the build directory's NAME.ld, made by the target NAME_script; VAR
# gets its path.
function(ldr_linker_script var source)
  get_filename_component(name ${source} NAME)
  get_filename_component(stem ${source} NAME_WE)
  set(script ${CMAKE_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${script}
    COMMAND ${CMAKE_C_COMPILER} -E -P -undef -x c -I ${CMAKE_SOURCE_DIR}
            -MD -MT ${script} -MF ${script}.d -o ${script} ${source}
    DEPENDS ${source}
    DEPFILE ${script}.d
    VERBATIM)
  add_custom_target(${stem}_script DEPENDS ${script})
  set(${var} ${script} PARENT_SCOPE)
endfunction()
ldr_linker_script(LDR_BARE_LINKER_SCRIPT ${LDR_BARE_DIR}/loader.ld)
ldr_linker_script(LDR_BOOT_LINKER_SCRIPT ${LDR_MONITOR_DIR}/boot.ld)
ldr_linker_script(LDR_DISK_STAGE_LINKER_SCRIPT ${LDR_MONITOR_DIR}/diskstage.ld)
ldr_linker_script(LDR_PXE_STAGE_LINKER_SCRIPT ${LDR_MONITOR_DIR}/pxestage.ld)
set(LDR_BARE_LINK_OPTIONS
  -m32 -nostdlib -static -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND LDR_BARE_LINK_OPTIONS -no-pie)
endif()

# The boot image's fixed part: the first stages' sector and the monitor.
add_executable(boot_front.elf ${LDR_MONITOR_DIR}/front.S ${LDR_MONITOR_DIR}/monitor.S)
target_include_directories(boot_front.elf PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(boot_front.elf PRIVATE -m32)
target_link_options(boot_front.elf PRIVATE ${LDR_BARE_LINK_OPTIONS}
  -Wl,-T,${LDR_BOOT_LINKER_SCRIPT} -Wl,-Map,${CMAKE_BINARY_DIR}/boot_front.map)
add_dependencies(boot_front.elf boot_script)
set_target_properties(boot_front.elf PROPERTIES LINK_DEPENDS ${LDR_BOOT_LINKER_SCRIPT})
set(LDR_BOOT_FRONT ${CMAKE_BINARY_DIR}/boot_front.bin)
add_custom_command(TARGET boot_front.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:boot_front.elf> ${LDR_BOOT_FRONT}
  VERBATIM)

# The hard-disk stage: a boot sector for GPT disks that starts the boot image kept in the
# disk's "Brantix boot" partition; linked against the boot image's symbols (the monitor's size
# and entry), so it goes with the boot images of this build. tools/install-boot.py installs it.
add_executable(diskstage.elf ${LDR_MONITOR_DIR}/diskstage.S)
target_include_directories(diskstage.elf PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(diskstage.elf PRIVATE -m32)
target_link_options(diskstage.elf PRIVATE ${LDR_BARE_LINK_OPTIONS}
  -Wl,-T,${LDR_DISK_STAGE_LINKER_SCRIPT} -Wl,--just-symbols=$<TARGET_FILE:boot_front.elf>)
add_dependencies(diskstage.elf boot_front.elf diskstage_script)
set_target_properties(diskstage.elf PROPERTIES LINK_DEPENDS
  "${LDR_DISK_STAGE_LINKER_SCRIPT};$<TARGET_FILE:boot_front.elf>")
set(LDR_DISK_STAGE ${CMAKE_BINARY_DIR}/diskstage.bin)
add_custom_command(TARGET diskstage.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:diskstage.elf> ${LDR_DISK_STAGE}
  VERBATIM)

# The network boot stage: the first sector of the network boot images (NAME.pxe), linked
# against the boot image's symbols as the hard-disk stage is.
add_executable(pxestage.elf ${LDR_MONITOR_DIR}/pxestage.S)
target_include_directories(pxestage.elf PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(pxestage.elf PRIVATE -m32)
target_link_options(pxestage.elf PRIVATE ${LDR_BARE_LINK_OPTIONS}
  -Wl,-T,${LDR_PXE_STAGE_LINKER_SCRIPT} -Wl,--just-symbols=$<TARGET_FILE:boot_front.elf>)
add_dependencies(pxestage.elf boot_front.elf pxestage_script)
set_target_properties(pxestage.elf PROPERTIES LINK_DEPENDS
  "${LDR_PXE_STAGE_LINKER_SCRIPT};$<TARGET_FILE:boot_front.elf>")

# A freestanding image NAME.elf from SOURCES and LIBRARIES with the bare doors, and its boot
# images: NAME.boot (Multiboot kernel, El Torito boot file), NAME.iso (a CD that boots it) and
# NAME.pxe (a network boot program for PXE firmware).
function(ldr_bare_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name}.elf ${BARE_DOOR_SOURCES} ${P_SOURCES})
  target_include_directories(${name}.elf PRIVATE ${CMAKE_BINARY_DIR}/layers/i386)
  target_compile_options(${name}.elf PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${LDR_LOADER_FLAGS_bare}>
    $<$<COMPILE_LANGUAGE:ASM>:-m32 -march=i486>)
  target_link_options(${name}.elf PRIVATE ${LDR_BARE_LINK_OPTIONS}
    -Wl,-T,${LDR_BARE_LINKER_SCRIPT} -Wl,-Map,${CMAKE_BINARY_DIR}/${name}.map)
  add_dependencies(${name}.elf loader_script)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${LDR_BARE_LINKER_SCRIPT})
  # libgcc supplies what else a 32-bit target may call (the 64-bit division helpers are ours,
  # for the i486); no C library is linked.
  target_link_libraries(${name}.elf PRIVATE ${P_LIBRARIES} gcc)
  add_custom_command(TARGET ${name}.elf POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check_bare_image.sh $<TARGET_FILE:${name}.elf>
    VERBATIM)
  # The CD's dates are those of the commit, as the banner's.
  add_custom_command(OUTPUT ${name}.boot ${name}.iso
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LDR_SOURCE_DATE_EPOCH}
            ${LDR_MONITOR_DIR}/mkimage.sh ${CMAKE_OBJCOPY} ${LDR_BOOT_FRONT}
            $<TARGET_FILE:${name}.elf> ${CMAKE_BINARY_DIR}/${name}.boot
            ${CMAKE_BINARY_DIR}/${name}.iso
    DEPENDS ${name}.elf boot_front.elf ${LDR_MONITOR_DIR}/mkimage.sh
    VERBATIM)
  add_custom_command(OUTPUT ${name}.pxe
    COMMAND ${LDR_MONITOR_DIR}/mknbp.sh ${CMAKE_OBJCOPY} ${CMAKE_NM} $<TARGET_FILE:pxestage.elf>
            ${LDR_BOOT_FRONT} $<TARGET_FILE:${name}.elf> ${CMAKE_BINARY_DIR}/${name}.pxe
    DEPENDS ${name}.elf boot_front.elf pxestage.elf ${LDR_MONITOR_DIR}/mknbp.sh
    VERBATIM)
  add_custom_target(${name}_boot ALL DEPENDS ${name}.boot ${name}.iso ${name}.pxe)
endfunction()

# zlib's inflate for the gzip layer, built from Debian's source (tools/install-deps.sh puts it
# in /usr/src/zlib) for the i486 as the rest of the image: the system's library is built for
# newer processors. Without a C library (Z_SOLO): the streams get the loader's heap, and
# libi386/bare supplies memcpy and memset.
set(LDR_ZLIB_SOURCE /usr/src/zlib CACHE PATH "zlib's source, for the bare images")
if(NOT EXISTS ${LDR_ZLIB_SOURCE}/inflate.c)
  message(FATAL_ERROR "no zlib source in ${LDR_ZLIB_SOURCE} for the bare images: run tools/install-deps.sh")
endif()
add_library(ldr_bare_zlib STATIC
  ${LDR_ZLIB_SOURCE}/adler32.c ${LDR_ZLIB_SOURCE}/crc32.c ${LDR_ZLIB_SOURCE}/inffast.c
  ${LDR_ZLIB_SOURCE}/inflate.c ${LDR_ZLIB_SOURCE}/inftrees.c ${LDR_ZLIB_SOURCE}/zutil.c)
target_compile_definitions(ldr_bare_zlib PRIVATE Z_SOLO)
target_include_directories(ldr_bare_zlib SYSTEM INTERFACE ${LDR_ZLIB_SOURCE})
target_compile_options(ldr_bare_zlib PRIVATE -m32 -march=i486 -ffreestanding -fno-pic -fno-pie
  -fno-stack-protector -fno-asynchronous-unwind-tables -O2 -w
  $<$<C_COMPILER_ID:GNU>:-mgeneral-regs-only> $<$<C_COMPILER_ID:Clang>:-mno-mmx -mno-sse -mno-sse2>)
target_link_libraries(ldr_stand_bare PUBLIC ldr_bare_zlib)

# The whole bare loader as one link group, as the hosted one.
set(LDR_BARE_LOADER
  "$<LINK_GROUP:RESCAN,ldr_startup_bare,ldr_i386_bare,ldr_common_bare,ldr_forth_bare,ldr_stand_bare>")
ldr_bare_program(loader SOURCES ${BARE_PLATFORM_SOURCES} ${LDR_LOADER_IDENTITY}
  LIBRARIES ${LDR_BARE_LOADER})
set(LDR_BARE_POOLBOOT
  "$<LINK_GROUP:RESCAN,ldr_startup_bare,ldr_zfs_bare,ldr_i386_bare,ldr_common_bare,ldr_forth_bare,ldr_stand_bare>")
ldr_bare_program(poolboot SOURCES ${BARE_PLATFORM_SOURCES} ${LDR_POOLBOOT_IDENTITY}
  LIBRARIES ${LDR_BARE_POOLBOOT})
target_include_directories(poolboot.elf PRIVATE ${CMAKE_BINARY_DIR}/layers/zfs)

# The demo disk, loader-disk.img: the loader on BIOS, the test kernel and modules on UFS, made
# from the tree in demo/.
file(GLOB_RECURSE LDR_DEMO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/demo/*)
add_custom_command(OUTPUT loader-disk.img
  COMMAND sh ${CMAKE_SOURCE_DIR}/demo/mkdemo.sh ${CMAKE_SOURCE_DIR}/tools/install-boot.py
          ${LDR_DISK_STAGE} ${CMAKE_BINARY_DIR}/loader.boot $<TARGET_FILE:kernel_i386>
          ${CMAKE_BINARY_DIR}/loader-disk.img
  DEPENDS diskstage.elf ${CMAKE_BINARY_DIR}/loader.boot kernel_i386 ${LDR_DEMO_FILES}
          ${CMAKE_SOURCE_DIR}/tests/fixtures/elf/metadata.h ${CMAKE_SOURCE_DIR}/tools/install-boot.py
  VERBATIM)
add_custom_target(loader_disk ALL DEPENDS loader-disk.img)
add_test(NAME bare/install_boot
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/bare/install_boot_test.py ${LDR_DISK_STAGE}
          ${CMAKE_BINARY_DIR}/loader.boot)

# A small monitor client for the QEMU tests (tests/CMakeLists.txt registers them).
ldr_bare_program(probe SOURCES ${CMAKE_SOURCE_DIR}/tests/bare/probe.cpp
  ${CMAKE_SOURCE_DIR}/tests/bare/probe_asm.S)

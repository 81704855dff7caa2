# The freestanding images for the bare PC: the loader's own code, unchanged, compiled for a
# 32-bit machine with nothing beneath it, linked with the bare doors alone.
set(LDR_BARE_FLAGS
  -m32 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie
  -fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables
  -mgeneral-regs-only -Os ${LDR_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Keep the compiler from turning the runtime's own copy loops into calls to themselves.
  list(APPEND LDR_BARE_FLAGS -fno-tree-loop-distribute-patterns)
endif()
file(GLOB BARE_DOOR_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/sys/boot/i386/libi386/bare/*.cpp
  ${CMAKE_SOURCE_DIR}/sys/boot/i386/libi386/bare/*.S)
set(LDR_BARE_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/sys/boot/i386/libi386/bare/loader.ld)

function(ldr_bare_image name)
  add_executable(${name}.elf ${LOADER_CORE_SOURCES} ${BARE_DOOR_SOURCES} ${ARGN})
  target_include_directories(${name}.elf PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name}.elf PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${LDR_BARE_FLAGS}>
    $<$<COMPILE_LANGUAGE:ASM>:-m32>)
  target_link_options(${name}.elf PRIVATE
    -m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,-T,${LDR_BARE_LINKER_SCRIPT}
    -Wl,-Map,${CMAKE_BINARY_DIR}/${name}.map)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${LDR_BARE_LINKER_SCRIPT})
  # libgcc supplies the 64-bit division helpers of a 32-bit target; no C library is linked.
  target_link_libraries(${name}.elf PRIVATE gcc)
  add_custom_command(TARGET ${name}.elf POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check_bare_image.sh $<TARGET_FILE:${name}.elf>
    VERBATIM)
endfunction()

ldr_bare_image(loader ${LOADER_PROGRAM_SOURCES})
ldr_bare_image(poolboot ${POOLBOOT_PROGRAM_SOURCES})

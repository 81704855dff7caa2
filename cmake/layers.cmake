# The loader's layers, each a static library per target (hosted and bare) that sees only its own
# headers and those of the layers below it.
#
# A layer's include path is a view directory in the build tree holding symbolic links to its own
# directories and, through the layers below, theirs; the source tree's root is never on it. So
# `#include "sys/boot/common/..."` from lib/libstand finds nothing and the build fails: the
# layers point one way by construction.
#
# What a lower layer declares and an upper one provides (the program's tables, the runtime's
# console and clock, the doors) is resolved at the program's link, where all layers are one group.

# The flags of the loader's own code on each target.
set(LDR_LOADER_FLAGS_hosted -fno-exceptions -fno-rtti -fno-threadsafe-statics
  ${LDR_HOSTED_WARNINGS} ${LDR_HOSTED_OPTIONS})
set(LDR_LINK_FLAGS_hosted ${LDR_HOSTED_LINK_OPTIONS})
# The Forth kit's host runner also runs with 64-bit cells, so the kit stays correct at both
# widths.
set(LDR_LOADER_FLAGS_hosted64 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  ${LDR_HOSTED_WARNINGS} ${LDR_SANITIZE_OPTIONS})
set(LDR_LINK_FLAGS_hosted64 ${LDR_SANITIZE_LINK_OPTIONS})
# The oldest PC the loader claims has an i486: newer instructions (cmov, ...) would fault there.
set(LDR_LOADER_FLAGS_bare
  -m32 -march=i486 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic -fno-pie
  -fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables
  -Os ${LDR_STRICT_WARNINGS})
# No vector registers on the bare PC: the monitor does not enable them, and their instructions
# would fault.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Keep the compiler from turning the runtime's own copy loops into calls to themselves.
  list(APPEND LDR_LOADER_FLAGS_bare -mgeneral-regs-only -fno-tree-loop-distribute-patterns)
else()
  # clang's general-registers mode also drops the x87 type that <limits> declares.
  list(APPEND LDR_LOADER_FLAGS_bare -mno-mmx -mno-sse -mno-sse2)
endif()

set(LDR_TARGETS hosted)
if(LDR_BARE)
  list(APPEND LDR_TARGETS bare)
endif()
set(LDR_SUFFIX_hosted "")
set(LDR_SUFFIX_hosted64 _64)
set(LDR_SUFFIX_bare _bare)

# ldr_layer(NAME DIRS dir... [SOURCES file...] [BELOW layer] [TARGETS target...])
# Makes ldr_NAME (hosted), ldr_NAME_bare (bare) and, when TARGETS asks, ldr_NAME_64 (hosted with
# 64-bit cells) from SOURCES (default: the .cpp files of DIRS), whose view holds DIRS and that of BELOW.
function(ldr_layer name)
  cmake_parse_arguments(L "" "BELOW" "DIRS;SOURCES;TARGETS" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  foreach(dir ${L_DIRS})
    get_filename_component(parent ${view}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${view}/${dir} SYMBOLIC)
  endforeach()
  if(NOT L_SOURCES)
    foreach(dir ${L_DIRS})
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
      list(APPEND L_SOURCES ${found})
    endforeach()
  endif()
  if(NOT L_TARGETS)
    set(L_TARGETS ${LDR_TARGETS})
  endif()
  foreach(target ${L_TARGETS})
    if(target STREQUAL "bare" AND NOT LDR_BARE)
      continue()
    endif()
    set(lib ldr_${name}${LDR_SUFFIX_${target}})
    set(below ldr_${L_BELOW}${LDR_SUFFIX_${target}})
    add_library(${lib} STATIC ${L_SOURCES})
    target_include_directories(${lib} PUBLIC ${view})
    # Paths in messages (the heap's reports name a header's file too) are the tree's own.
    target_compile_options(${lib} PUBLIC -ffile-prefix-map=${view}/=
      PRIVATE ${LDR_LOADER_FLAGS_${target}})
    if(NOT target STREQUAL "bare")
      target_link_options(${lib} INTERFACE ${LDR_LINK_FLAGS_${target}})
    endif()
    if(L_BELOW)
      target_link_libraries(${lib} PUBLIC ${below})
    endif()
  endforeach()
endfunction()

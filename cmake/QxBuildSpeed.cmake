include_guard(GLOBAL)

# Speed-ups that the build uses when the machine has them and does without
# otherwise: the build stays plain CMake + Ninja.

# ccache, when installed (QX_CCACHE=OFF leaves it out).
option(QX_CCACHE "Compile through ccache when it is installed" ON)
if(QX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QX_CCACHE_PROGRAM ccache)
  if(QX_CCACHE_PROGRAM)
    # Precompiled headers are cached only with these. Paths are taken
    # relative to the checkout and the build folder is left out of the key,
    # so a fresh clone elsewhere (CI's) reuses what another checkout built;
    # debug information then names that checkout's build folder.
    set(launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${QX_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()

# A faster linker: the tests are many programs that link the same large
# static libraries. lld when installed (mold 1.10 wrote a broken RELRO
# segment into some of our sanitizer programs, so it is used only when
# asked for with QX_LINKER=mold).
set(QX_LINKER "" CACHE STRING "Linker for -fuse-ld (empty: lld when installed; default: the system's)")
if(NOT QX_LINKER)
  find_program(QX_LLD_PROGRAM ld.lld)
  if(QX_LLD_PROGRAM)
    set(QX_LINKER lld)
  endif()
endif()
if(QX_LINKER AND NOT QX_LINKER STREQUAL "default")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${QX_LINKER})
  check_cxx_source_compiles("int main() { return 0; }" QX_LINKER_WORKS_${QX_LINKER})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(QX_LINKER_WORKS_${QX_LINKER})
    add_link_options(-fuse-ld=${QX_LINKER})
  endif()
endif()

# Debug information level. The sanitizer builds need only files and line
# numbers in their reports: -g1 (QX_DEBUG_LEVEL=1) halves their compile and
# link work.
set(QX_DEBUG_LEVEL "" CACHE STRING "Debug information level (-g<N>) added to every compile; empty keeps the build type's")
if(QX_DEBUG_LEVEL MATCHES "^[0-3]$")
  add_compile_options(-g${QX_DEBUG_LEVEL})
endif()

# Optimisation level in place of the build type's. The sanitizer builds use
# -O1, the level the sanitizers are made for: their reports stay exact and
# the heavy test sources compile in little more than half the time of -O2.
set(QX_OPT_LEVEL "" CACHE STRING "Optimisation level (-O<N>) added after the build type's; empty keeps the build type's")
if(QX_OPT_LEVEL MATCHES "^[0-3sg]$")
  add_compile_options(-O${QX_OPT_LEVEL})
endif()

# Precompiled headers for what nearly every test program parses.
option(QX_PCH "Precompile the headers the test programs share" ON)

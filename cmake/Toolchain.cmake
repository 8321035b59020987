# Compiler launcher, warnings, floating-point rules and sanitizers shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths below the checkout are hashed relative to it and the build folder is left out of the
  # hash, so every clone (CI's fresh one included) shares the cache. The test code's precompiled
  # header (tests/CMakeLists.txt) is cached when its definitions and time macros are not compared.
  set(KX_CCACHE ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${KX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KX_CCACHE})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# The optimised tree's debug information is line tables and function names (-g1, after CMake's -g):
# backtraces and profiles name every frame and line, and the tree builds in two thirds of the time
# full debug information takes. The debug tree keeps full information.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# lld, when the compiler can use it, links faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KX_HAVE_LLD)
if(KX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Worked values must reproduce: no contraction into FMA, no fast-math, no host-specific ISA.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Warnings apply to the project's own targets only (see kx_project_target).
set(KX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2 -Wno-missing-field-initializers)
set(KX_C_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wno-missing-field-initializers)

# KX_TEST_COMPILE_OPTIONS go after these on the test code's compile lines (kx_test): under the
# sanitizers it compiles at -O0, which builds much faster, while the libraries under test are
# optimised: -O2 under AddressSanitizer, as the release build, so the whole suite runs over the
# optimiser's code; -O1 under ThreadSanitizer. Test code also leaves out UndefinedBehaviorSanitizer
# (a tenth of a test file's compile time); the libraries keep every check.
if(KX_SANITIZE STREQUAL "address")
  set(KX_SAN_FLAGS -O2 -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  set(KX_TEST_COMPILE_OPTIONS -O0 -fno-sanitize=undefined,float-cast-overflow)
elseif(KX_SANITIZE STREQUAL "thread")
  set(KX_SAN_FLAGS -O1 -fsanitize=thread -fno-omit-frame-pointer)
  set(KX_TEST_COMPILE_OPTIONS -O0)
elseif(NOT KX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KX_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(KX_SAN_FLAGS)
  # Line tables and function names are all a sanitizer report needs; full debug information
  # costs a third of the sanitizer trees' compile time (the debug tree keeps it).
  add_compile_options(${KX_SAN_FLAGS} -g1)
  add_link_options(${KX_SAN_FLAGS})
endif()

# Helpers that give every project target the same settings.

# Checks that each test file's name says which kind of suites it holds (see kx_test).
set(KX_CHECK_TEST_FILES ${CMAKE_CURRENT_LIST_DIR}/CheckTestFiles.cmake)
# Registers a test executable's suites with ctest (see kx_test).
set(KX_SUITE_TESTS ${CMAKE_CURRENT_LIST_DIR}/KxSuiteTests.cmake)

# kx_project_target(<target>): warnings as the project's own code, repo root on the include path.
function(kx_project_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KX_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${KX_C_WARNINGS}>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# kx_library(<name> DIRS <dir>...): a static library of every source below the given folders.
function(kx_library name)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.c ${dir}/*.hpp ${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  kx_project_target(${name})
  # The libraries are linked into the LV2 module too, which hosts load with dlopen. Initial-exec
  # thread-locals get their place in every thread's static TLS block when the module loads; the
  # default model would allocate the module's block on a thread's first access, a host's render
  # thread's first run included.
  target_compile_options(${name} PRIVATE -ftls-model=initial-exec)
  # The sanitizer trees compile C++ sources in batches of forty-eight (tests too, see
  # kx_test): headers are read and inline code generated once per batch, which saves a fifth of
  # the libraries' compile time against batches of sixteen. Names at file scope, also in
  # anonymous namespaces, must differ between a library's files.
  # C sources, cheap to compile and full of same-named static helpers, stay one per unit.
  if(KX_SANITIZE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 48)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    set(c_sources ${sources})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    if(c_sources)
      set_source_files_properties(${c_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# kx_test(<name> LABEL <label> DIRS <dir>... LIBS <lib>... [DEPENDS <target>...] [ENV <var=value>...]
#         [NO_PCH]):
# one GoogleTest executable for a library area; DEPENDS names programs its tests run, ENV sets
# variables for its tests; NO_PCH leaves out GoogleTest's precompiled header (for an area whose
# libraries define the C library's feature macros, with which that header was not made). Its tests carry the
# area's label; suites whose name contains "Concurrency" also carry the label "concurrency" (the
# ThreadSanitizer build runs those), and suites whose name starts with "Jack" the label "jack"
# (they need a JACK server, which their fixture starts when none runs; they hold the resource
# lock "jackd" so that such starts never race).
# Those suites live in files named *Concurrency* or Jack*, and no other suites do (checked at
# build time), so the ThreadSanitizer tree compiles only those files, and has no executable for
# an area without any.
function(kx_test name)
  cmake_parse_arguments(ARG "NO_PCH" "LABEL" "DIRS;LIBS;DEPENDS;ENV" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.hpp)
    list(APPEND sources ${found})
  endforeach()
  set(test_files ${sources})
  list(FILTER test_files INCLUDE REGEX "\\.cpp$")
  if(NOT test_files)
    return()
  endif()
  if(KX_SANITIZE STREQUAL "thread")
    list(FILTER sources INCLUDE REGEX "(\\.hpp|/[^/]*Concurrency[^/]*\\.cpp|/Jack[^/]*\\.cpp)$")
    set(kept ${sources})
    list(FILTER kept INCLUDE REGEX "\\.cpp$")
    if(NOT kept)
      return()
    endif()
  endif()
  # The check reads every file of the area, also those this tree leaves out.
  set(file_list "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_files.txt")
  list(JOIN test_files "\n" file_lines)
  file(CONFIGURE OUTPUT "${file_list}" CONTENT "${file_lines}\n" @ONLY)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_files.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DFILE_LIST=${file_list}" "-DSTAMP=${stamp}" -P "${KX_CHECK_TEST_FILES}"
    DEPENDS ${test_files} "${file_list}" "${KX_CHECK_TEST_FILES}"
    COMMENT "Checking the suites of ${name}'s files"
    VERBATIM)
  add_executable(${name} ${sources} "${stamp}")
  kx_project_target(${name})
  target_compile_options(${name} PRIVATE ${KX_TEST_COMPILE_OPTIONS})
  # The thread sanitizer's tree compiles its test files in batches of forty-eight (a unity build):
  # headers are read and inline code generated once per batch, not once per file. Names at file
  # scope, also in anonymous namespaces, must therefore differ between the files of one area, and a
  # using-directive reaches the files after it. The other trees compile each file alone, so every
  # test file is shown to compile on its own where the whole suite runs.
  # (A batch includes the files, so GCC would take an anonymous type used by a test fixture for
  # one declared in a header.)
  if(KX_SANITIZE STREQUAL "thread")
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 48)
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  # GoogleTest's precompiled header (tests/CMakeLists.txt), for the files whose first include it
  # is: the header then comes where the file itself puts it, so the file still compiles only if it
  # would alone, and a header it includes later is still checked alone where a file includes it
  # first (kx_header_check).
  if(KX_TEST_PCH AND NOT ARG_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM ${KX_TEST_PCH})
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$")
        file(STRINGS ${source} first_include REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]" LIMIT_COUNT 1)
        if(NOT first_include MATCHES "<g(test/gtest|mock/gmock)\\.h>")
          set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endif()
    endforeach()
  endif()
  # Every suite runs in a process of its own: a position-dependent executable starts without
  # applying the hundreds of thousands of relocations that the sanitizers' metadata needs in a
  # PIE. ThreadSanitizer's memory layout wants PIE, so only the address sanitizer tree does this.
  if(KX_SANITIZE STREQUAL "address")
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  # kx_test_support holds the main (GoogleTest with the render-thread guard). The guard's
  # interposed calls must be seen by shared libraries too, so the executable exports them (and
  # nothing of the project's own: cmake/TestExports.list).
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kx_test_support)
  target_link_options(${name} PRIVATE -Wl,--dynamic-list=${PROJECT_SOURCE_DIR}/cmake/TestExports.list)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/TestExports.list)
  # ctest runs one process per suite (see KxSuiteTests.cmake): starting a sanitized process costs
  # more than most tests.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  string(CONCAT include_text
    "set(KX_EXE [==[$<TARGET_FILE:${name}>]==])\n"
    "set(KX_LABEL [==[${ARG_LABEL}]==])\n"
    "set(KX_SOURCE_DIR [==[${PROJECT_SOURCE_DIR}]==])\n"
    "set(KX_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])\n"
    "set(KX_ENV [==[${ARG_ENV}]==])\n"
    "include([==[${KX_SUITE_TESTS}]==])\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${include_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# kx_bench(<name> SOURCES <file>... LIBS <lib>...): a Google Benchmark executable.
function(kx_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kx_project_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kx_header_check(<target> DIRS <dir>... LIBS <lib>...): an object library that compiles each
# header below the given folders alone, as the only include of a unit of its own (.hpp as C++, .h
# as C). A header that some source file of those folders includes first is left out: compiling
# that source alone, as every tree but the sanitizers' does, already shows the header stands on its
# own (a .h only when a C source includes it first, as it is checked as C). LIBS give the units the
# include paths and definitions of the code that uses the headers.
function(kx_header_check name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(headers)
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.hpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND headers ${found})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()

  # The header each source includes first, as a path from the repository's root or the source's
  # own folder.
  set(checked_first)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} first REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]" LIMIT_COUNT 1)
    if(NOT first)
      continue()
    endif()
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" included "${first}")
    get_filename_component(source_dir ${source} DIRECTORY)
    if(EXISTS ${source_dir}/${included})
      get_filename_component(path ${source_dir}/${included} ABSOLUTE)
    else()
      set(path ${PROJECT_SOURCE_DIR}/${included})
    endif()
    if(path MATCHES "\\.h$" AND NOT source MATCHES "\\.c$")
      continue()
    endif()
    list(APPEND checked_first ${path})
  endforeach()

  set(units)
  foreach(header IN LISTS headers)
    if(header IN_LIST checked_first)
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
    string(MAKE_C_IDENTIFIER ${relative} unit_name)
    if(header MATCHES "\\.h$")
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}/${unit_name}.c)
    else()
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}/${unit_name}.cpp)
    endif()
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${relative}\"\n")
    list(APPEND units ${unit})
  endforeach()

  add_library(${name} OBJECT ${units})
  kx_project_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Only the parse matters: no code, no debug information. A C header that uses what it does not
  # declare fails, as it would in C++.
  target_compile_options(${name} PRIVATE -O0 -g0
    $<$<COMPILE_LANGUAGE:C>:-Werror=implicit-function-declaration -Werror=implicit-int>)
endfunction()

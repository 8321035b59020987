# Included by ctest (a TEST_INCLUDE_FILES entry of each test executable, see kx_test) with
# KX_EXE, KX_LABEL, KX_SOURCE_DIR, KX_LIST and KX_ENV (extra variables, a list) set: registers one test per GoogleTest suite, so a
# suite's tests share one process. The suite list is read from the executable when it or this
# script is newer than the list written last time.
#
# A suite's tests whose full name contains "Concurrency" also carry the label "concurrency", and
# those whose suite starts with "Jack" the label "jack", the resource lock "jackd" (see kx_test) and
# a run of their own: the JACK server's cycles, timed by its dummy driver, fall behind on a
# machine that other tests keep busy.
# A suite with tests of more than one kind is registered once per kind ("Suite", "Suite+concurrency").
# The suites that run the built app or a host as a process with audio servers of their own and
# measure its pitch and timing or its start and end (KX_ALONE_SUITES) also run on their own, for the same reason, without the lock.

set(KX_SUITES_PER_PROCESS 6)
set(KX_ALONE_SUITES "^((Rates/)?Kestrix(App|OnX|OnPulse)|JalvScreens)$")

if(NOT EXISTS "${KX_EXE}")
  add_test("${KX_LABEL}_NOT_BUILT" "${KX_EXE}")
  return()
endif()

set(kx_environment "KX_SOURCE_DIR=${KX_SOURCE_DIR}")
foreach(variable IN LISTS KX_ENV)
  string(APPEND kx_environment ";${variable}")
endforeach()

if(NOT EXISTS "${KX_LIST}" OR "${KX_EXE}" IS_NEWER_THAN "${KX_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KX_LIST}")
  execute_process(COMMAND "${KX_EXE}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${KX_EXE} --gtest_list_tests failed (${result}):\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(suite "")
  set(suites "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("plain_${suite}" "")
      set("concurrency_${suite}" "")
    elseif(line MATCHES "^  ([^ ]+)$" AND suite)
      set(full "${suite}.${CMAKE_MATCH_1}")
      if(full MATCHES "Concurrency")
        list(APPEND "concurrency_${suite}" "${full}")
      else()
        list(APPEND "plain_${suite}" "${full}")
      endif()
    endif()
  endforeach()
  # Plain suites are grouped: up to KX_SUITES_PER_PROCESS consecutive ones share a process. A
  # concurrency or JACK suite runs alone: their timing must not depend on what ran before them.
  set(group_names "")
  set(group_filters "")
  set(group_kind "")
  # A macro shares the caller's variables: its own carry a prefix of their own, so that flushing
  # before a suite that runs alone leaves that suite's name and filter as they were.
  macro(kx_flush_group)
    if(group_names)
      list(JOIN group_names "," flushed_name)
      list(JOIN group_filters ":" flushed_filter)
      set(labels "${KX_LABEL}")
      if(group_kind STREQUAL "concurrency")
        string(APPEND labels "\\;concurrency")
      endif()
      set(lock "")
      if(group_names MATCHES "^Jack")
        string(APPEND labels "\\;jack")
        set(lock " RESOURCE_LOCK jackd RUN_SERIAL TRUE")
      elseif(group_names MATCHES "${KX_ALONE_SUITES}")
        set(lock " RUN_SERIAL TRUE")
      endif()
      string(APPEND script
        "add_test([==[${flushed_name}]==] \"${KX_EXE}\" [==[--gtest_filter=${flushed_filter}]==])\n"
        "set_tests_properties([==[${flushed_name}]==] PROPERTIES LABELS \"${labels}\"${lock}"
        " ENVIRONMENT \"${kx_environment}\")\n")
      set(group_names "")
      set(group_filters "")
    endif()
  endmacro()
  foreach(kind plain concurrency)
    foreach(suite IN LISTS suites)
      if(NOT ${kind}_${suite})
        continue()
      endif()
      set(kind_count 0)
      foreach(other plain concurrency)
        if(${other}_${suite})
          math(EXPR kind_count "${kind_count} + 1")
        endif()
      endforeach()
      if(kind_count EQUAL 1)
        set(name "${suite}")
        set(filter "${suite}.*")
      else()
        set(name "${suite}+${kind}")
        list(JOIN ${kind}_${suite} ":" filter)
      endif()
      set(group_kind "${kind}")
      if(suite MATCHES "^Jack" OR suite MATCHES "${KX_ALONE_SUITES}" OR kind STREQUAL "concurrency")
        kx_flush_group()
        set(group_names "${name}")
        set(group_filters "${filter}")
        kx_flush_group()
        continue()
      endif()
      list(APPEND group_names "${name}")
      list(APPEND group_filters "${filter}")
      list(LENGTH group_names group_size)
      if(group_size GREATER_EQUAL KX_SUITES_PER_PROCESS)
        kx_flush_group()
      endif()
    endforeach()
    kx_flush_group()
  endforeach()
  file(WRITE "${KX_LIST}" "${script}")
endif()
include("${KX_LIST}")

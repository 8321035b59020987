# Included by ctest (a TEST_INCLUDE_FILES entry of each test executable, see kx_test) with
# KX_EXE, KX_LABEL, KX_SOURCE_DIR and KX_LIST set: registers one test per GoogleTest suite, so a
# suite's tests share one process. The suite list is read from the executable when it or this
# script is newer than the list written last time.
#
# A suite's tests whose full name contains "Concurrency" also carry the label "concurrency", and
# those whose suite starts with "Jack" the label "jack", the resource lock "jackd" (see kx_test) and
# a run of their own: the JACK server's cycles, timed by its dummy driver, fall behind on a
# machine that other tests keep busy.
# A suite with tests of more than one kind is registered once per kind ("Suite", "Suite+concurrency").

if(NOT EXISTS "${KX_EXE}")
  add_test("${KX_LABEL}_NOT_BUILT" "${KX_EXE}")
  return()
endif()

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
  foreach(suite IN LISTS suites)
    set(kinds "")
    foreach(kind plain concurrency)
      if(${kind}_${suite})
        list(APPEND kinds ${kind})
      endif()
    endforeach()
    list(LENGTH kinds kind_count)
    foreach(kind IN LISTS kinds)
      if(kind_count EQUAL 1)
        set(name "${suite}")
        set(filter "${suite}.*")
      else()
        set(name "${suite}+${kind}")
        list(JOIN ${kind}_${suite} ":" filter)
      endif()
      set(labels "${KX_LABEL}")
      if(kind STREQUAL "concurrency")
        string(APPEND labels "\\;concurrency")
      endif()
      set(lock "")
      if(suite MATCHES "^Jack")
        string(APPEND labels "\\;jack")
        set(lock " RESOURCE_LOCK jackd RUN_SERIAL TRUE")
      endif()
      string(APPEND script
        "add_test([==[${name}]==] \"${KX_EXE}\" [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES LABELS \"${labels}\"${lock}"
        " ENVIRONMENT \"KX_SOURCE_DIR=${KX_SOURCE_DIR}\")\n")
    endforeach()
  endforeach()
  file(WRITE "${KX_LIST}" "${script}")
endif()
include("${KX_LIST}")

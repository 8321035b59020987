# cmake -DFILE_LIST=<file> -DSTAMP=<file> -P CheckTestFiles.cmake
# Fails unless every test file listed (one a line) holds only tests of the kind its name says:
# a file named *Concurrency* or Jack* only tests whose full name contains "Concurrency" or starts
# with "Jack" (the suites the ThreadSanitizer tree runs, see kx_test), any other file none of them.
# Touches STAMP when all pass.

file(STRINGS "${FILE_LIST}" files)
set(errors "")
foreach(file IN LISTS files)
  get_filename_component(base "${file}" NAME)
  set(file_kind OFF)
  if(base MATCHES "Concurrency" OR base MATCHES "^Jack")
    set(file_kind ON)
  endif()
  file(READ "${file}" text)
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t\r\n]*\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+"
    tests "${text}")
  foreach(test IN LISTS tests)
    string(REGEX REPLACE "^[^A-Z]*[A-Z_]+[ \t\r\n]*\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" "\\1.\\2"
      full "${test}")
    set(test_kind OFF)
    if(full MATCHES "Concurrency" OR full MATCHES "^Jack")
      set(test_kind ON)
    endif()
    if(file_kind AND NOT test_kind)
      string(APPEND errors "${file}: ${full} is neither a Concurrency nor a Jack test; move it to a file of its area\n")
    elseif(test_kind AND NOT file_kind)
      string(APPEND errors "${file}: ${full} belongs in a file named *Concurrency* or Jack*\n")
    endif()
  endforeach()
endforeach()
if(errors)
  message(FATAL_ERROR "Test files mix kinds of suites:\n${errors}")
endif()
file(TOUCH "${STAMP}")

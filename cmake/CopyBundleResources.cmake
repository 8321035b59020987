# cmake -DSOURCE=<folder> -DDESTINATION=<folder> [-DKEEP=<relative folder>|...] -P CopyBundleResources.cmake
# Makes DESTINATION a copy of SOURCE's contents when SOURCE exists (files whose copy already
# carries the same time stamp are skipped) and removes the files SOURCE no longer has, so a bank
# taken out of the resources leaves the copy too. Files below a KEEP folder of DESTINATION are
# made there by another step and stay. DESTINATION stays empty when SOURCE is missing.
file(MAKE_DIRECTORY "${DESTINATION}")
if(IS_DIRECTORY "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}" PATTERN .soundsets.stamp EXCLUDE)
endif()
string(REPLACE "|" ";" KEEP "${KEEP}")
file(GLOB_RECURSE kx_copied RELATIVE "${DESTINATION}" "${DESTINATION}/*")
foreach(kx_file IN LISTS kx_copied)
  set(kx_kept OFF)
  foreach(kx_folder IN LISTS KEEP)
    string(FIND "${kx_file}" "${kx_folder}/" kx_at)
    if(kx_at EQUAL 0)
      set(kx_kept ON)
    endif()
  endforeach()
  if(NOT kx_kept AND NOT kx_file MATCHES "(^|/)\\.soundsets\\.stamp$" AND NOT EXISTS "${SOURCE}/${kx_file}")
    file(REMOVE "${DESTINATION}/${kx_file}")
  endif()
endforeach()

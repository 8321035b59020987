# cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P CopyBundleResources.cmake
# Makes DESTINATION and copies SOURCE's contents into it when SOURCE exists (files whose copy
# already carries the same time stamp are skipped); DESTINATION stays empty otherwise.
file(MAKE_DIRECTORY "${DESTINATION}")
if(IS_DIRECTORY "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}" PATTERN .soundsets.stamp EXCLUDE)
endif()

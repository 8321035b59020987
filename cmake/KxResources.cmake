# The resources folder of a build tree, ${KX_BUILD_RESOURCES_DIR}: the source tree's Resources/
# copied in, and the sound sets kx_make_soundsets makes from the sound table and its recipes.
# Builds and tests read it (platform::Paths::resources()); the LV2 bundle copies it; install()
# puts it at <prefix>/share/kestrix.

set(KX_SOUND_FONT /usr/share/sounds/sf2/FluidR3_GM.sf2 CACHE FILEPATH
  "The General MIDI sound font the sampled sound sets are rendered from (fluid-soundfont-gm)")

# Checked on every build: new or changed source resources are copied, the rest skipped, and
# files the source no longer has removed (the generated sets' folders stay).
add_custom_target(kx_resources_copy ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/Resources -DDESTINATION=${KX_BUILD_RESOURCES_DIR}
    "-DKEEP=Sounds/OSC|Sounds/Sampler Instruments"
    -P ${PROJECT_SOURCE_DIR}/cmake/CopyBundleResources.cmake
  VERBATIM)

# Made again only when the tool, the table, the recipes or the sound font change.
set(kx_soundsets_stamp ${KX_BUILD_RESOURCES_DIR}/Sounds/.soundsets.stamp)
set(kx_sound_table ${PROJECT_SOURCE_DIR}/Resources/Sounds/ZINDLE-SFZDB.tsv)
set(kx_sound_recipes ${PROJECT_SOURCE_DIR}/tools/soundsets/SoundRecipes.tsv)
add_custom_command(OUTPUT ${kx_soundsets_stamp}
  COMMAND kx_make_soundsets ${kx_sound_table} ${kx_sound_recipes} ${KX_SOUND_FONT} ${KX_BUILD_RESOURCES_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${kx_soundsets_stamp}
  DEPENDS kx_make_soundsets ${kx_sound_table} ${kx_sound_recipes} ${KX_SOUND_FONT}
  COMMENT "Making the sound sets"
  VERBATIM)

# The thread-sanitizer tree runs no test that plays the sound sets: it gets the copy alone
# (building kx_resources there makes them).
if(KX_SANITIZE STREQUAL "thread")
  add_custom_target(kx_resources DEPENDS ${kx_soundsets_stamp})
  set_target_properties(kx_make_soundsets PROPERTIES EXCLUDE_FROM_ALL ON)
else()
  add_custom_target(kx_resources ALL DEPENDS ${kx_soundsets_stamp})
endif()
add_dependencies(kx_resources kx_resources_copy)

install(DIRECTORY ${KX_BUILD_RESOURCES_DIR}/ DESTINATION share/kestrix PATTERN .soundsets.stamp EXCLUDE)

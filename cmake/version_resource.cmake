# quenvar_version_resource(TARGET FILE DESCRIPTION): a version resource for a
# shipped binary, so that Explorer's Details tab names the product, the file
# and the project's version (from project()). FILE is the binary's original
# name.
function(quenvar_version_resource target file description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(QUENVAR_RC_TYPE 0x1)
  else()
    set(QUENVAR_RC_TYPE 0x2)
  endif()
  set(QUENVAR_RC_FILE ${file})
  get_filename_component(QUENVAR_RC_INTERNAL ${file} NAME_WE)
  set(QUENVAR_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

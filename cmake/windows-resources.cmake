# The version resource of a Windows program, from project(VERSION) and the
# licence's copyright line, so no number or year is written twice:
#   lumenwick_version_resource(TARGET DESCRIPTION [ICON] [MANIFEST FILE.in])
# ICON also gives the program the application icon; MANIFEST its manifest,
# with the same version.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE LUMENWICK_RC_COPYRIGHT REGEX "^Copyright" LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" LUMENWICK_RC_COMPANY "${LUMENWICK_RC_COPYRIGHT}")

function(lumenwick_version_resource target description)
  set(LUMENWICK_RC_NAME ${target})
  set(LUMENWICK_RC_DESCRIPTION "${description}")
  cmake_parse_arguments(PARSE_ARGV 2 rc "ICON" "MANIFEST" "")
  set(LUMENWICK_RC_EXTRA "")
  if(rc_ICON)
    set(LUMENWICK_RC_EXTRA "1 ICON \"${PROJECT_SOURCE_DIR}/src/ui/win32/lumenwick.ico\"")
  endif()
  if(rc_MANIFEST)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${rc_MANIFEST} ${manifest} @ONLY)
    string(APPEND LUMENWICK_RC_EXTRA "\n1 24 \"${manifest}\"")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  if(rc_MANIFEST)
    # windres reads the manifest: a changed one rebuilds the resource.
    set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${manifest})
  endif()
endfunction()

# The two programs on Windows: window programs (no console of their own; --help, --version and
# --collect borrow the one they were started from), with the icon and version resources.
foreach(program ${MOVREL_8B_PROGRAM} ${MOVREL_6B_PROGRAM})
  if(program STREQUAL MOVREL_8B_PROGRAM)
    set(MOVREL_RC_VERSION ${MOVREL_8B_VERSION})
    set(MOVREL_RC_CAPTION ${MOVREL_8B_CAPTION})
  else()
    set(MOVREL_RC_VERSION ${MOVREL_6B_VERSION})
    set(MOVREL_RC_CAPTION ${MOVREL_6B_CAPTION})
  endif()
  string(REPLACE "." "," MOVREL_RC_VERSION_COMMAS "${MOVREL_RC_VERSION},0,0")
  set(MOVREL_RC_PROGRAM ${program})
  set(MOVREL_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/movrel.ico)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_BINARY_DIR}/generated/${program}.rc @ONLY
                 NEWLINE_STYLE CRLF)
  target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/generated/${program}.rc)
  set_target_properties(${program} PROPERTIES WIN32_EXECUTABLE ON)
endforeach()

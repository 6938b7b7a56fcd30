# The folders' arrows (base <- db, link <- download, dbload <- site <- collect, app <- main.cpp):
# nothing outside app/, main.cpp and the tests includes a file of app/ or collect/ it may not
# see. Run as `cmake -DSOURCE_DIR=... -P check_layout.cmake`; fails naming each offending line.
set(rules
  "base:app/|collect/|site/|dbload/|download/|link/|db/"
  "db:app/|collect/|site/|dbload/|download/|link/"
  "link:app/|collect/|site/|dbload/|download/|db/"
  "download:app/|collect/|site/|dbload/|db/"
  "dbload:app/|collect/|site/"
  "site:app/|collect/"
  "collect:app/")
set(bad "")
foreach(rule ${rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden})")
    foreach(line ${lines})
      string(APPEND bad "${f}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(NOT EXISTS ${SOURCE_DIR}/main.cpp OR EXISTS ${SOURCE_DIR}/app/main.cpp)
  string(APPEND bad "main.cpp belongs at the top level\n")
endif()
if(bad)
  message(FATAL_ERROR "Includes against the layout:\n${bad}")
endif()
message(STATUS "layout holds")

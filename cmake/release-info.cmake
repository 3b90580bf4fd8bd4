# The release this tree is, from the newest heading of CHANGELOG.md, which must
# be project(VERSION): LUMENWICK_RELEASE_DATE (YYYY-MM-DD) and
# LUMENWICK_RELEASE_EPOCH (that day's midnight, UTC), the time the manual pages
# and the Debian changelog carry.
include(${CMAKE_CURRENT_LIST_DIR}/epoch-of-date.cmake)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md lumenwick_release_heading
     REGEX "^## [^ ]+ \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$" LIMIT_COUNT 1)
if(NOT lumenwick_release_heading MATCHES "^## ([^ ]+) \\((([0-9]+)-([0-9]+)-([0-9]+))\\)$")
  message(FATAL_ERROR "CHANGELOG.md has no heading '## VERSION (YYYY-MM-DD)'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${CMAKE_MATCH_1}, the project's ${PROJECT_VERSION}")
endif()
set(LUMENWICK_RELEASE_DATE ${CMAKE_MATCH_2})
epoch_of_date(${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} LUMENWICK_RELEASE_EPOCH)

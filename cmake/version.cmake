# The program's version is the project() version. It reaches the code through the generated
# header restarter_version.hpp (RESTARTER_VERSION, behind APP_VERSION) and every package through
# RESTARTER_APP_VERSION; the vcpkg manifest repeats it, so configuring stops when the two differ.
#
# RESTARTER_VERSION_OVERRIDE builds this tree as another release's version instead (scripts/release
# --version): the program, its packages and the Windows installer then carry that version, while
# project() and vcpkg.json keep the tree's own. Empty (the default, and every lane's preset) for
# project()'s.
set(restarter_manifest "${PROJECT_SOURCE_DIR}/vcpkg.json")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${restarter_manifest}")
file(READ "${restarter_manifest}" restarter_manifest_text)
string(JSON restarter_manifest_version ERROR_VARIABLE restarter_manifest_error
  GET "${restarter_manifest_text}" version)
if(restarter_manifest_error)
  message(FATAL_ERROR "vcpkg.json has no readable \"version\" (${restarter_manifest_error}); "
    "it must be \"${PROJECT_VERSION}\", the version in CMakeLists.txt's project().")
endif()
if(NOT restarter_manifest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Version mismatch: vcpkg.json says \"${restarter_manifest_version}\", "
    "CMakeLists.txt's project() says \"${PROJECT_VERSION}\". Change both to the same version.")
endif()

set(RESTARTER_VERSION_OVERRIDE "" CACHE STRING
  "Build as this version (MAJOR.MINOR.PATCH) instead of project()'s; empty for project()'s")
if(RESTARTER_VERSION_OVERRIDE STREQUAL "")
  set(RESTARTER_APP_VERSION "${PROJECT_VERSION}")
else()
  # Three numbers, as project() has them: the Windows version resources hold four of at most
  # 65535 each (the fourth is 0), and the packages' version fields take the same form.
  if(NOT RESTARTER_VERSION_OVERRIDE MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"
     OR CMAKE_MATCH_1 GREATER 65535 OR CMAKE_MATCH_2 GREATER 65535 OR CMAKE_MATCH_3 GREATER 65535)
    message(FATAL_ERROR "RESTARTER_VERSION_OVERRIDE must be MAJOR.MINOR.PATCH, three whole "
      "numbers of at most 65535 without leading zeros, not '${RESTARTER_VERSION_OVERRIDE}'")
  endif()
  set(RESTARTER_APP_VERSION "${RESTARTER_VERSION_OVERRIDE}")
endif()

set(RESTARTER_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/restarter_version.hpp.in"
  "${RESTARTER_GENERATED_INCLUDE_DIR}/restarter_version.hpp" @ONLY)

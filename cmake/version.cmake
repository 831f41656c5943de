# The program's version is the project() version and nothing else. It reaches the code through
# the generated header restarter_version.hpp (RESTARTER_VERSION, behind APP_VERSION); the vcpkg
# manifest repeats it, so configuring stops when the two differ.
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

set(RESTARTER_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/restarter_version.hpp.in"
  "${RESTARTER_GENERATED_INCLUDE_DIR}/restarter_version.hpp" @ONLY)

# What this configuration builds, printed at the end of configuring, and a warning for a release
# build whose Windows updates could never be installed.
if(CMAKE_CONFIGURATION_TYPES)
  string(JOIN ", " restarter_build_types ${CMAKE_CONFIGURATION_TYPES})
else()
  set(restarter_build_types "${CMAKE_BUILD_TYPE}")
endif()
if(RESTARTER_SANITIZE STREQUAL "address")
  set(restarter_sanitizer "address (ASan + UBSan)")
elseif(RESTARTER_SANITIZE STREQUAL "thread")
  set(restarter_sanitizer "thread (TSan)")
else()
  set(restarter_sanitizer "none")
endif()
if(RESTARTER_UPDATE_PUBLISHER STREQUAL "")
  set(restarter_publisher "(empty: a Windows build refuses every update)")
else()
  set(restarter_publisher "\"${RESTARTER_UPDATE_PUBLISHER}\"")
endif()

if(RESTARTER_APP_VERSION STREQUAL PROJECT_VERSION)
  set(restarter_version_note "")
else()
  set(restarter_version_note ", not project()'s ${PROJECT_VERSION} (RESTARTER_VERSION_OVERRIDE)")
endif()

message(STATUS "")
message(STATUS "${PROJECT_NAME} ${RESTARTER_APP_VERSION}${restarter_version_note} (${restarter_build_types}) for ${CMAKE_SYSTEM_NAME}")
message(STATUS "  window            ${RESTARTER_BUILD_GUI}  (RESTARTER_BUILD_GUI)")
message(STATUS "  tests             ${RESTARTER_BUILD_TESTS}  (RESTARTER_BUILD_TESTS)")
message(STATUS "  sanitizer         ${restarter_sanitizer}  (RESTARTER_SANITIZE)")
message(STATUS "  update publisher  ${restarter_publisher}  (RESTARTER_UPDATE_PUBLISHER)")
message(STATUS "")

# Only Windows uses the publisher, so an empty one is a warning, not an error: the same release
# configuration builds Linux, which has no self-update.
set(restarter_release_types Release RelWithDebInfo MinSizeRel)
set(restarter_release_build FALSE)
foreach(type IN ITEMS ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  if(type IN_LIST restarter_release_types)
    set(restarter_release_build TRUE)
  endif()
endforeach()
if(restarter_release_build AND RESTARTER_UPDATE_PUBLISHER STREQUAL "")
  message(WARNING
    " !!! RESTARTER_UPDATE_PUBLISHER is empty in a release build (${restarter_build_types}).\n"
    " !!! A Windows program built this way refuses EVERY update it downloads. For a Windows\n"
    " !!! release, configure with the signer of the installers, for example\n"
    " !!!   -DRESTARTER_UPDATE_PUBLISHER=\"CN=Brenvik AS, O=Brenvik AS, C=NO\"\n"
    " !!! (Linux has no self-update, so a Linux build is not affected.)")
endif()

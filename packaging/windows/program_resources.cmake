# BrenvikRestarter.exe's Windows resources (BrenvikRestarter.rc.in): the icon, made from
# resources/icon.png with ImageMagick at configure time, and the version resource, which carries
# the build's version (RESTARTER_APP_VERSION). Sets RESTARTER_WINDOWS_ICON, which the installer
# uses as well, and RESTARTER_WINDOWS_PROGRAM_RC, the resource script gui/ builds into the
# program. Included once, from the top level, for a Windows build of the window.
enable_language(RC)
# "convert-im6.q16" is Debian's name for ImageMagick 6's convert.
find_program(RESTARTER_IMAGEMAGICK NAMES convert-im6.q16 convert magick)
if(NOT RESTARTER_IMAGEMAGICK)
  message(FATAL_ERROR "The Windows program's icon is made with ImageMagick's convert, which is "
    "not installed (scripts/packages/wine.txt; scripts/setup installs it)")
endif()
set(restarter_icon_source "${PROJECT_SOURCE_DIR}/resources/icon.png")
set(RESTARTER_WINDOWS_ICON "${PROJECT_BINARY_DIR}/windows/BrenvikRestarter.ico")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${restarter_icon_source}")
if(NOT EXISTS "${RESTARTER_WINDOWS_ICON}" OR
   "${restarter_icon_source}" IS_NEWER_THAN "${RESTARTER_WINDOWS_ICON}")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/windows")
  # ICO: named, since ImageMagick would take the format from the temporary file's name.
  execute_process(
    COMMAND "${RESTARTER_IMAGEMAGICK}" "${restarter_icon_source}"
            -define icon:auto-resize=256,128,64,48,32,16 "ICO:${RESTARTER_WINDOWS_ICON}.part"
    RESULT_VARIABLE restarter_icon_status ERROR_VARIABLE restarter_icon_error)
  if(NOT restarter_icon_status EQUAL 0)
    message(FATAL_ERROR "ImageMagick could not make the Windows icon from "
      "${restarter_icon_source} (${restarter_icon_status}): ${restarter_icon_error}")
  endif()
  file(RENAME "${RESTARTER_WINDOWS_ICON}.part" "${RESTARTER_WINDOWS_ICON}")
endif()

# FILEVERSION and PRODUCTVERSION: the version's three numbers and a fourth, 0.
string(REPLACE "." "," restarter_version_commas "${RESTARTER_APP_VERSION},0")
set(RESTARTER_WINDOWS_PROGRAM_RC "${PROJECT_BINARY_DIR}/windows/BrenvikRestarter.rc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/BrenvikRestarter.rc.in" "${RESTARTER_WINDOWS_PROGRAM_RC}"
  @ONLY)

# restarter_add_windows_installer(OUTPUT VERSION WORK_DIR DIR [SIGN_CERT FILE SIGN_KEY FILE
#                                 [SIGN_PASS_FILE FILE] [TIMESTAMP_URL URL]] [DEPENDS FILE...])
# adds the build rule that makes the installer OUTPUT, carrying VERSION, around this build's
# program (make_installer.cmake, which stages the build's installation in DIR, and
# BrenvikRestarter.nsi), signed with the certificate and key when they are given. Both the
# release's installer (packaging/windows) and the wine lane's test installers (tests/windows)
# are made this way. Included once, from the top level, for a Windows build of the window.
find_program(RESTARTER_MAKENSIS makensis)
find_program(RESTARTER_OSSLSIGNCODE osslsigncode)

function(restarter_add_windows_installer output version)
  cmake_parse_arguments(ARG "" "WORK_DIR;SIGN_CERT;SIGN_KEY;SIGN_PASS_FILE;TIMESTAMP_URL"
                        "DEPENDS" ${ARGN})
  if(NOT RESTARTER_MAKENSIS)
    message(FATAL_ERROR "restarter_add_windows_installer: makensis was not found")
  endif()
  if(NOT ARG_WORK_DIR)
    message(FATAL_ERROR "restarter_add_windows_installer: WORK_DIR is missing")
  endif()
  set(signing)
  set(signing_inputs)
  if(ARG_SIGN_CERT OR ARG_SIGN_KEY)
    if(NOT ARG_SIGN_CERT OR NOT ARG_SIGN_KEY)
      message(FATAL_ERROR "restarter_add_windows_installer: signing needs SIGN_CERT and SIGN_KEY")
    endif()
    if(NOT RESTARTER_OSSLSIGNCODE)
      message(FATAL_ERROR "Signing the Windows installer needs osslsigncode, which is not "
        "installed (scripts/packages/update.txt)")
    endif()
    list(APPEND signing -DOSSLSIGNCODE=${RESTARTER_OSSLSIGNCODE} -DSIGN_CERT=${ARG_SIGN_CERT}
                        -DSIGN_KEY=${ARG_SIGN_KEY})
    list(APPEND signing_inputs ${ARG_SIGN_CERT} ${ARG_SIGN_KEY})
    if(ARG_SIGN_PASS_FILE)
      list(APPEND signing -DSIGN_PASS_FILE=${ARG_SIGN_PASS_FILE})
    endif()
    if(ARG_TIMESTAMP_URL)
      list(APPEND signing -DTIMESTAMP_URL=${ARG_TIMESTAMP_URL})
    endif()
  endif()
  file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
  set(script_dir ${PROJECT_SOURCE_DIR}/packaging/windows)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT_FILE=${output}
            -DVERSION=${version} -DICON_FILE=${RESTARTER_WINDOWS_ICON}
            -DMAKENSIS=${RESTARTER_MAKENSIS} -DOBJDUMP=${CMAKE_OBJDUMP} -DWORK_DIR=${ARG_WORK_DIR}
            ${signing}
            -P ${script_dir}/make_installer.cmake
    DEPENDS brenvik-restarter windows_runtime ${resource_files} ${RESTARTER_WINDOWS_ICON}
            ${script_dir}/BrenvikRestarter.nsi ${script_dir}/make_installer.cmake
            ${signing_inputs} ${ARG_DEPENDS}
    COMMENT "Making the ${version} installer ${output}"
    VERBATIM)
endfunction()

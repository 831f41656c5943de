# Makes BrenvikRestarterSetup.exe with makensis from a Windows build, signed when given a key:
#   cmake -DBUILD_DIR=... -DOUT_FILE=... -DVERSION=1.2.0 -DICON_FILE=....ico -DMAKENSIS=makensis
#         -DOBJDUMP=x86_64-w64-mingw32-objdump -DWORK_DIR=... [-DOSSLSIGNCODE=osslsigncode -DSIGN_CERT=cert.pem -DSIGN_KEY=key.pem
#         [-DSIGN_PASS_FILE=...] [-DTIMESTAMP_URL=...]] -P make_installer.cmake
# WORK_DIR (emptied first) gets the program installed from BUILD_DIR, stripped, by the build's
# own install rules (BrenvikRestarter.exe with Qt's DLLs, the platform plugin, MinGW's runtime
# and resources\ beside it; a program or DLL that still carries debug information stops it), and
# the two file lists BrenvikRestarter.nsi includes:
# install-files.nsh, a File command for each installed file, and installed-files.txt, those
# files and then their folders, deepest first, relative to the installation folder. With a key,
# osslsigncode signs BrenvikRestarter.exe before makensis packs it, and then the installer.
# OUT_FILE appears only once it is complete.
foreach(required BUILD_DIR OUT_FILE VERSION ICON_FILE MAKENSIS OBJDUMP WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make_installer.cmake: -D${required}=... is missing")
  endif()
endforeach()
set(signing FALSE)
if(DEFINED SIGN_CERT OR DEFINED SIGN_KEY)
  foreach(required OSSLSIGNCODE SIGN_CERT SIGN_KEY)
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "make_installer.cmake: signing needs -D${required}=... as well")
    endif()
  endforeach()
  set(signing TRUE)
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+$" plain_version "${VERSION}")
if(NOT plain_version)
  message(FATAL_ERROR "make_installer.cmake: VERSION must be MAJOR.MINOR.PATCH, not '${VERSION}'")
endif()

# run WHAT COMMAND...: runs COMMAND, and stops with its output when it fails.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_installer.cmake: ${what} failed (${status}):\n${output}")
  endif()
endfunction()

# sign INPUT OUTPUT: an Authenticode signature (SHA-256), with a time stamp when given a server.
function(sign input output)
  set(options -certs "${SIGN_CERT}" -key "${SIGN_KEY}" -h sha256 -n "Brenvik Restarter")
  if(DEFINED SIGN_PASS_FILE)
    list(APPEND options -readpass "${SIGN_PASS_FILE}")
  endif()
  if(DEFINED TIMESTAMP_URL)
    list(APPEND options -ts "${TIMESTAMP_URL}")
  endif()
  file(REMOVE "${output}")
  run("signing ${input}" "${OSSLSIGNCODE}" sign ${options} -in "${input}" -out "${output}")
endfunction()

set(stage_root "${WORK_DIR}/stage")
set(stage "${stage_root}/bin")
set(lists "${WORK_DIR}/lists")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${lists}")
run("installing ${BUILD_DIR}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage_root}"
    --strip)
if(NOT EXISTS "${stage}/BrenvikRestarter.exe")
  message(FATAL_ERROR "make_installer.cmake: the installation of ${BUILD_DIR} holds no "
    "bin/BrenvikRestarter.exe")
endif()
# Shipped stripped: the install rules strip the program, and runtime.cmake copies Qt's DLLs and
# MinGW's runtime stripped (Debian's libstdc++-6.dll carries its debug information).
file(GLOB_RECURSE binaries "${stage}/*.exe" "${stage}/*.dll")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${OBJDUMP}" -h "${binary}" RESULT_VARIABLE status OUTPUT_VARIABLE sections
                  ERROR_VARIABLE sections)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_installer.cmake: objdump cannot read ${binary}:\n${sections}")
  endif()
  if(sections MATCHES "[ \t]\\.debug_")
    message(FATAL_ERROR "make_installer.cmake: ${binary} carries debug information: the "
      "installation was not stripped")
  endif()
endforeach()
if(signing)
  sign("${stage}/BrenvikRestarter.exe" "${WORK_DIR}/BrenvikRestarter-signed.exe")
  file(RENAME "${WORK_DIR}/BrenvikRestarter-signed.exe" "${stage}/BrenvikRestarter.exe")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(install_commands "")
set(listed "")
set(folders "")
set(current_folder "-")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  if(NOT folder STREQUAL current_folder)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    if(folder STREQUAL "")
      string(APPEND install_commands "SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install_commands "SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
    endif()
    set(current_folder "${folder}")
  endif()
  file(TO_NATIVE_PATH "${stage}/${file}" source)
  string(APPEND install_commands "File \"${source}\"\n")
  string(REPLACE "/" "\\" windows_file "${file}")
  string(APPEND listed "${windows_file}\r\n")
  # Every folder on the way, for removal once empty.
  while(NOT folder STREQUAL "")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
# Deepest first: a reverse sort puts "a/b" before "a".
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" windows_folder "${folder}")
  string(APPEND listed "${windows_folder}\\\r\n")
endforeach()
file(WRITE "${lists}/install-files.nsh" "${install_commands}")
file(WRITE "${lists}/installed-files.txt" "${listed}")

set(packed "${WORK_DIR}/BrenvikRestarterSetup.exe")
file(TO_NATIVE_PATH "${lists}" lists_dir)
file(TO_NATIVE_PATH "${packed}" packed_file)
file(TO_NATIVE_PATH "${ICON_FILE}" icon_file)
if(CMAKE_HOST_WIN32)
  set(define_switch "/D")
else()
  set(define_switch "-D")
endif()
run("makensis" "${MAKENSIS}" -V2 -WX
    "${define_switch}VERSION=${VERSION}" "${define_switch}VERSION_QUAD=${VERSION}.0"
    "${define_switch}OUT_FILE=${packed_file}" "${define_switch}LISTS_DIR=${lists_dir}"
    "${define_switch}ICON_FILE=${icon_file}"
    "${CMAKE_CURRENT_LIST_DIR}/BrenvikRestarter.nsi")
get_filename_component(out_dir "${OUT_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
if(signing)
  sign("${packed}" "${OUT_FILE}.part")
else()
  file(RENAME "${packed}" "${OUT_FILE}.part")
endif()
file(RENAME "${OUT_FILE}.part" "${OUT_FILE}")

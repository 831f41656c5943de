# Makes BrenvikRestarterSetup.exe with makensis from a folder holding the program as it runs:
#   cmake -DSTAGE_DIR=... -DOUT_FILE=... -DVERSION=1.2.0 -DICON_FILE=....ico -DMAKENSIS=makensis
#         [-DWORK_DIR=...] -P make_installer.cmake
# Writes the two file lists BrenvikRestarter.nsi includes into WORK_DIR (default: beside
# OUT_FILE): install-files.nsh, a File command for each file of STAGE_DIR, and
# installed-files.txt, those files and then their folders, deepest first, relative to the
# installation folder.
foreach(required STAGE_DIR OUT_FILE VERSION ICON_FILE MAKENSIS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make_installer.cmake: -D${required}=... is missing")
  endif()
endforeach()
if(NOT EXISTS "${STAGE_DIR}/BrenvikRestarter.exe")
  message(FATAL_ERROR "make_installer.cmake: ${STAGE_DIR} holds no BrenvikRestarter.exe")
endif()
get_filename_component(out_dir "${OUT_FILE}" DIRECTORY)
if(NOT DEFINED WORK_DIR)
  set(WORK_DIR "${out_dir}/installer-lists")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}" "${out_dir}")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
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
  file(TO_NATIVE_PATH "${STAGE_DIR}/${file}" source)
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
file(WRITE "${WORK_DIR}/install-files.nsh" "${install_commands}")
file(WRITE "${WORK_DIR}/installed-files.txt" "${listed}")

string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+$" plain_version "${VERSION}")
if(NOT plain_version)
  message(FATAL_ERROR "make_installer.cmake: VERSION must be MAJOR.MINOR.PATCH, not '${VERSION}'")
endif()
file(TO_NATIVE_PATH "${WORK_DIR}" lists_dir)
file(TO_NATIVE_PATH "${OUT_FILE}" out_file)
file(TO_NATIVE_PATH "${ICON_FILE}" icon_file)
if(CMAKE_HOST_WIN32)
  set(define_switch "/D")
else()
  set(define_switch "-D")
endif()
execute_process(
  COMMAND "${MAKENSIS}" -V2 -WX
          "${define_switch}VERSION=${VERSION}" "${define_switch}VERSION_QUAD=${VERSION}.0"
          "${define_switch}OUT_FILE=${out_file}" "${define_switch}LISTS_DIR=${lists_dir}"
          "${define_switch}ICON_FILE=${icon_file}"
          "${CMAKE_CURRENT_LIST_DIR}/BrenvikRestarter.nsi"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis failed (${status}) making ${OUT_FILE}")
endif()

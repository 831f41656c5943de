# What BrenvikRestarter.exe needs beside it at run time, by rules of our own: Qt's DLLs (Core,
# Gui, Widgets), the Windows platform plugin in platforms\ (Qt looks for plugins in the
# program's folder), and MinGW's C++ runtime, which Qt's DLLs and the program share
# (cmake/windows_cross.cmake). PNG and the Fusion style are built into Qt6Gui and Qt6Widgets, so
# no image format or style plugin is needed (scripts/windows-qt). Each file is copied stripped
# (Debian's MinGW libstdc++-6.dll carries its debug information) into the build's run folder,
# RESTARTER_WINDOWS_RUN_DIR, where the build's Qt programs run from, and installed from there
# beside the program.
set(run_dir ${RESTARTER_WINDOWS_RUN_DIR})
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# restarter_imported_file TARGET VARIABLE: the file of the imported Qt target TARGET.
function(restarter_imported_file target variable)
  get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
  list(GET configurations 0 configuration)
  get_target_property(file ${target} IMPORTED_LOCATION_${configuration})
  if(NOT file OR NOT EXISTS "${file}")
    message(FATAL_ERROR "Qt for Windows has no file for ${target} ('${file}')")
  endif()
  set(${variable} "${file}" PARENT_SCOPE)
endfunction()

set(runtime_sources)
foreach(target Qt6::Core Qt6::Gui Qt6::Widgets)
  restarter_imported_file(${target} file)
  list(APPEND runtime_sources "${file}")
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
    message(FATAL_ERROR "MinGW's ${dll} was not found (${CMAKE_CXX_COMPILER} -print-file-name)")
  endif()
  get_filename_component(file "${file}" REALPATH)
  list(APPEND runtime_sources "${file}")
endforeach()
restarter_imported_file(Qt6::QWindowsIntegrationPlugin platform_plugin)

set(runtime_files)
foreach(source IN LISTS runtime_sources platform_plugin)
  get_filename_component(name "${source}" NAME)
  if(source STREQUAL platform_plugin)
    set(copy ${run_dir}/platforms/${name})
  else()
    set(copy ${run_dir}/${name})
  endif()
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${run_dir}/platforms
    COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${copy} ${source}
    DEPENDS ${source}
    COMMENT "Copying ${name}, stripped, beside the Windows programs"
    VERBATIM)
  list(APPEND runtime_files ${copy})
  if(source STREQUAL platform_plugin)
    install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
  else()
    install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The programs that link Qt depend on it (gui/, tests/gui/).
add_custom_target(windows_runtime ALL DEPENDS ${runtime_files})

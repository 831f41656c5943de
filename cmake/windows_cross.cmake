# The Windows cross build (toolchain cmake/mingw-w64-x86_64.cmake, the wine lane): how its
# programs link the C++ runtime, where the window finds Qt for Windows, and how ctest runs the
# programs under Wine.

# The C++ runtime. A program that links Qt uses MinGW's runtime DLLs (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1), shipped beside it with Qt's own: a shared Qt uses them and
# cannot have them linked in, and a second, static copy in the program would give the process
# two of everything libstdc++ keeps (its exception handling, locales, streams), while the
# exceptions of the window's handlers travel through Qt's frames to Application::notify. Such a
# program says so through restarter_gui (INTERFACE_RESTARTER_SHARED_RUNTIME). Every other
# program has the runtime linked in and so runs from wherever a test puts it (the installer
# tests install a stand-in, the update tests start copied installers).
define_property(TARGET PROPERTY RESTARTER_SHARED_RUNTIME
  BRIEF_DOCS "Links MinGW's C++ runtime DLLs instead of linking the runtime in"
  FULL_DOCS "Set through the interface of restarter_gui on the programs that link Qt.")
add_link_options("$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:RESTARTER_SHARED_RUNTIME>>>>:-static;-static-libgcc;-static-libstdc++>")

# ctest runs the Windows programs through tests/windows/run_under_wine.sh, which holds a Google
# Test run to its closing PASSED line as well as to Wine's status.
find_program(RESTARTER_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/tests/windows/run_under_wine.sh ${RESTARTER_WINE})

# Qt for Windows: the prefix that scripts/windows-qt built from Debian's source (it prints it),
# with Debian's installed moc, rcc and uic as the host tools, of the same version.
set(RESTARTER_WINDOWS_QT "" CACHE PATH
    "Qt for Windows, as scripts/windows-qt builds it: the prefix it prints")
if(RESTARTER_BUILD_GUI)
  if(NOT EXISTS "${RESTARTER_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR
      "The Windows build of the window needs Qt for Windows, and RESTARTER_WINDOWS_QT "
      "('${RESTARTER_WINDOWS_QT}') holds none. scripts/windows-qt builds it (once per machine) "
      "and prints its prefix: configure with -DRESTARTER_WINDOWS_QT=\"$(scripts/windows-qt)\", "
      "as scripts/test does.")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH "${RESTARTER_WINDOWS_QT}")
  set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools (moc, rcc, uic) are")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
      "The host Qt's CMake packages (Debian keeps them in the multiarch folder)")
  # The program's icon and version resource, and the rule that makes its installer.
  include(${PROJECT_SOURCE_DIR}/packaging/windows/program_resources.cmake)
  include(${PROJECT_SOURCE_DIR}/packaging/windows/installer.cmake)
endif()

# The programs that link Qt are built into one folder, RESTARTER_WINDOWS_RUN_DIR, which holds
# what they need at run time beside them, as an installation does (packaging/windows): Windows
# looks for a program's DLLs in its own folder first, and Qt for its platform plugin in
# platforms\ there. So ctest and Wine run them from the build as they are.
set(RESTARTER_WINDOWS_RUN_DIR ${CMAKE_BINARY_DIR}/bin)

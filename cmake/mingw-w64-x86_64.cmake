# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix-threads flavour): the
# compilers, and where the target's headers and libraries are. The wine lane builds with it
# (CMakePresets.json), and so does scripts/windows-qt, which builds the lane's Qt; what the
# project does with a Windows cross build (its C++ runtime, running programs under Wine, that
# Qt) is in cmake/windows_cross.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RESTARTER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RESTARTER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RESTARTER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RESTARTER_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RESTARTER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

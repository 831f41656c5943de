# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix-threads flavour) and runs
# the built programs under Wine, so that ctest can run the Windows tests on Linux.
#
#   cmake --preset wine    (CMakePresets.json: build-wine/, -DRESTARTER_PLATFORM_ONLY=ON)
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

# Self-contained programs: no MinGW runtime DLLs to put beside them or on Wine's path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the Windows programs through tests/windows/run_under_wine.sh, which holds a Google
# Test run to its closing PASSED line as well as to Wine's status.
find_program(RESTARTER_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/run_under_wine.sh ${RESTARTER_WINE})

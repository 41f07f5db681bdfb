# 32-bit Windows programs: the shipped launcher. Nothing of it can run on a machine that does
# not execute 32-bit code, so there is no emulator for its tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANTO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

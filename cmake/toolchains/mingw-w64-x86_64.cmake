# 64-bit Windows programs; they run here under wine64, which CTest uses to run the tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# 64-bit Windows programs; they run here under wine64, which CTest uses to run the tests. Wine's
# folder is named once, in scripts/lib.sh, for the test scripts and for this file.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../../scripts/lib.sh vanto_wine_folder REGEX "^wine_folder=" LIMIT_COUNT 1)
string(REGEX REPLACE "^wine_folder=" "" vanto_wine_folder "${vanto_wine_folder}")
if(NOT vanto_wine_folder)
    message(FATAL_ERROR "scripts/lib.sh names no Wine folder (a line wine_folder=<folder>)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${vanto_wine_folder}/wine64)

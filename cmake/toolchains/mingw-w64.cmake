# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers with the posix thread
# model, and the static Windows Qt and OpenSSL of scripts/windows-toolchain, whose folder (holding
# qt5/ and openssl/) is the cache variable VANTO_WINDOWS_TOOLCHAIN. Included by a file that sets
# CMAKE_SYSTEM_PROCESSOR and VANTO_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

# Every program is one self-contained file: Qt, OpenSSL and MinGW's runtime (libstdc++, libgcc,
# winpthread) are linked in, so that it imports only DLLs that come with Windows and runs from
# any folder, whatever lies beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_C_COMPILER ${VANTO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTO_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the MinGW-w64 system folder and the toolchain
# folder only; programs (moc, rcc, lrelease, icotool) are the build machine's own.
set(VANTO_WINDOWS_TOOLCHAIN "" CACHE PATH "Folder holding the Windows qt5/ and openssl/")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTO_WINDOWS_TOOLCHAIN)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTO_MINGW_TRIPLE} ${VANTO_WINDOWS_TOOLCHAIN})
list(APPEND CMAKE_PREFIX_PATH ${VANTO_WINDOWS_TOOLCHAIN}/qt5)
# Signature checks link the same OpenSSL that Qt Network uses for TLS.
set(OPENSSL_ROOT_DIR ${VANTO_WINDOWS_TOOLCHAIN}/openssl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

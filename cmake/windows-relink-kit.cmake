# Makes the relink kit of a statically linked Windows program: Qt is used under the LGPL v3, so
# whoever receives the program may link its own object files against another build of Qt.
#   cmake -DBUILD_DIR=<build folder> -DNINJA=<ninja> -DPROGRAM=<exe> -DTOOLCHAIN=<folder>
#         -DKIT=<folder> -P windows-relink-kit.cmake
# The kit holds every file of the build folder that the program's link command reads (the
# program's own objects and the `vanto` static library), at the same relative paths; relink.sh,
# that exact command, run from the kit, with the toolchain folder (qt5/ and openssl/) as
# $VANTO_WINDOWS_TOOLCHAIN; and RELINK.txt, which says how to use it.
cmake_minimum_required(VERSION 3.16)

foreach(variable BUILD_DIR NINJA PROGRAM TOOLCHAIN KIT)
    if(NOT ${variable})
        message(FATAL_ERROR "windows-relink-kit: ${variable} is not set")
    endif()
endforeach()

file(RELATIVE_PATH program_path "${BUILD_DIR}" "${PROGRAM}")
get_filename_component(program_name "${PROGRAM}" NAME)
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t commands "${program_path}"
                OUTPUT_VARIABLE commands RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NINJA} cannot tell the commands that build ${program_path}")
endif()
string(REGEX REPLACE "\n$" "" commands "${commands}")
string(REPLACE "\n" ";" commands "${commands}")
set(link_command "")
foreach(command IN LISTS commands)
    if(command MATCHES " -o ${program_path} ")
        set(link_command "${command}")
    endif()
endforeach()
if(NOT link_command)
    message(FATAL_ERROR "${NINJA} names no command that links ${program_path}")
endif()
# Ninja runs it from the build folder between empty pre-link and post-build steps (":").
string(REGEX REPLACE "^(cd [^ ]+ && )?: && " "" link_command "${link_command}")
string(REGEX REPLACE " && :$" "" link_command "${link_command}")

file(REMOVE_RECURSE "${KIT}")
file(MAKE_DIRECTORY "${KIT}")
# The command again, argument by argument: the program is written beside the script, and the
# toolchain's files are named through $VANTO_WINDOWS_TOOLCHAIN.
separate_arguments(arguments UNIX_COMMAND "${link_command}")
set(inputs "")
set(kit_command "")
set(previous "")
foreach(argument IN LISTS arguments)
    if(argument MATCHES "\\.(obj|res|a)$" AND NOT IS_ABSOLUTE "${argument}" AND EXISTS "${BUILD_DIR}/${argument}")
        get_filename_component(folder "${argument}" DIRECTORY)
        file(COPY "${BUILD_DIR}/${argument}" DESTINATION "${KIT}/${folder}")
        list(APPEND inputs "${argument}")
    endif()
    if(previous STREQUAL "-o")
        set(argument "${program_name}")
    endif()
    set(previous "${argument}")
    string(FIND "${argument}" "${TOOLCHAIN}/" toolchain_at)
    if(toolchain_at EQUAL 0)
        string(LENGTH "${TOOLCHAIN}" length)
        string(SUBSTRING "${argument}" ${length} -1 rest)
        set(argument "\"$VANTO_WINDOWS_TOOLCHAIN\"${rest}")
    elseif(NOT argument MATCHES "^[A-Za-z0-9_./,=+:@-]+$")
        set(argument "'${argument}'")
    endif()
    string(APPEND kit_command " ${argument}")
endforeach()
if(NOT inputs)
    message(FATAL_ERROR "The link command of ${program_path} reads no object file of ${BUILD_DIR}")
endif()
string(STRIP "${kit_command}" link_command)
file(WRITE "${KIT}/relink.sh" "#!/bin/sh
# Links ${program_name} again from the object files beside this script, with the exact command
# of the original build; see RELINK.txt.
set -e
: \"\${VANTO_WINDOWS_TOOLCHAIN:?set it to the folder that holds qt5/ and openssl/}\"
cd \"$(dirname \"$0\")\"
${link_command}
")
file(CHMOD "${KIT}/relink.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
get_filename_component(kit_name "${KIT}" NAME)
file(WRITE "${KIT}/RELINK.txt" "Relinking ${program_name}

${program_name} links Qt 5.15 statically; Qt is used under the GNU Lesser General Public License
version 3. This folder lets you link the program again against a Qt of your own, for example one
you changed: it holds the program's own object files (its static library src/libvanto.a and the
objects of its entry point, resources and statically imported Qt plug-ins) and relink.sh, the
exact command that linked it.

1. Build Qt 5.15 qtbase and OpenSSL 3.0 statically for Windows with Debian's MinGW-w64 compilers
   (posix thread model), into one folder holding qt5/ and openssl/; the launcher's sources do this
   with scripts/windows-toolchain (the configure options are there).
2. On a Debian machine with the MinGW-w64 compilers (package g++-mingw-w64-i686-posix or
   g++-mingw-w64-x86-64-posix), run
       VANTO_WINDOWS_TOOLCHAIN=<that folder> sh ${kit_name}/relink.sh
   It writes ${program_name} into this folder.
")
list(LENGTH inputs count)
message(STATUS "${KIT}: relink.sh, RELINK.txt and ${count} object files and libraries")

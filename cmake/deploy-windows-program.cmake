# Makes the deployable folder of a self-contained Windows program and its zip:
#   cmake -DPROGRAM=<exe> -DSYSTEM_DLLS=<dll>;... -DOBJDUMP=<objdump> -DSTRIP=<strip>
#         -DDEPLOY=<folder> -DZIP=<file> [-DRELINK_KIT=<folder>]
#         [-DCERTIFICATE=<PEM> -DKEY=<PEM> [-DTIMESTAMP_URL=<url>]] -P deploy-windows-program.cmake
# The program must import nothing but the DLLs of SYSTEM_DLLS, those that come with Windows; any
# other DLL would have to lie beside it, and it must run alone. The folder holds the program
# alone, without its symbols and, given a code signing certificate and key, signed (see
# cmake/sign-windows-program.cmake). The zip holds the program and the relink kit's folder.
cmake_minimum_required(VERSION 3.16)

foreach(variable PROGRAM SYSTEM_DLLS OBJDUMP STRIP DEPLOY ZIP)
    if(NOT ${variable})
        message(FATAL_ERROR "deploy-windows-program: ${variable} is not set")
    endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE imports RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read the imports of ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${imports}")
set(foreign "")
foreach(entry IN LISTS names)
    string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
    string(TOLOWER "${name}" key)
    if(NOT key IN_LIST SYSTEM_DLLS)
        list(APPEND foreign "${name}")
    endif()
endforeach()
if(foreign)
    string(REPLACE ";" ", " foreign "${foreign}")
    message(FATAL_ERROR "${PROGRAM} imports DLLs that do not come with Windows: ${foreign}. "
                        "Link them in, or add a DLL of Windows' own to cmake/WindowsSystemDlls.cmake.")
endif()

file(REMOVE_RECURSE "${DEPLOY}")
file(MAKE_DIRECTORY "${DEPLOY}")
get_filename_component(program_name "${PROGRAM}" NAME)
set(deployed_program "${DEPLOY}/${program_name}")
execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${deployed_program}" "${PROGRAM}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${STRIP} cannot strip ${PROGRAM}")
endif()

if(CERTIFICATE OR KEY)
    include(${CMAKE_CURRENT_LIST_DIR}/sign-windows-program.cmake)
    vanto_sign_windows_program("${deployed_program}" "${CERTIFICATE}" "${KEY}" "${TIMESTAMP_URL}")
else()
    message(STATUS "${program_name} is not signed: no code signing certificate and key were given "
                   "(scripts/windows-build --sign-certificate <PEM> --sign-key <PEM>)")
endif()

get_filename_component(zip_dir "${ZIP}" DIRECTORY)
set(staging "${zip_dir}/zip-staging")
file(REMOVE_RECURSE "${staging}")
file(COPY "${deployed_program}" DESTINATION "${staging}")
if(RELINK_KIT)
    file(COPY "${RELINK_KIT}" DESTINATION "${staging}")
endif()
file(REMOVE "${ZIP}")
file(GLOB_RECURSE contents RELATIVE "${staging}" "${staging}/*")
list(SORT contents)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip ${contents}
                WORKING_DIRECTORY "${staging}" RESULT_VARIABLE result)
file(REMOVE_RECURSE "${staging}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot write ${ZIP}")
endif()
message(STATUS "${DEPLOY}: ${program_name}; ${ZIP}: ${program_name} and ${RELINK_KIT}")

# Makes the deployable folder of a Windows program and its zip:
#   cmake -DPROGRAM=<exe> -DPLUGINS=<folder>=<dll>;... -DDLL_DIRS=<folder>;... -DOBJDUMP=<objdump>
#         -DSTRIP=<strip> -DDEPLOY=<folder> -DZIP=<file> -P deploy-windows-program.cmake
# The folder holds the program, the Qt plug-ins it loads at run time (each in its folder), and
# every DLL that any of these imports, found in DLL_DIRS and followed recursively; the import
# tables are read with objdump, so the list follows the program. A DLL found in none of the
# folders is one of Windows' own and stays out. The copies lose their symbols: MinGW's runtime
# DLLs come with theirs, which users have no use for.
cmake_minimum_required(VERSION 3.16)

foreach(variable PROGRAM DLL_DIRS OBJDUMP STRIP DEPLOY ZIP)
    if(NOT ${variable})
        message(FATAL_ERROR "deploy-windows-program: ${variable} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${DEPLOY}")
file(MAKE_DIRECTORY "${DEPLOY}")
file(COPY "${PROGRAM}" DESTINATION "${DEPLOY}")
set(pending "${PROGRAM}")
foreach(plugin IN LISTS PLUGINS)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${plugin}")
    file(COPY "${CMAKE_MATCH_2}" DESTINATION "${DEPLOY}/${CMAKE_MATCH_1}")
    list(APPEND pending "${CMAKE_MATCH_2}")
endforeach()

set(seen "")
while(pending)
    list(GET pending 0 binary)
    list(REMOVE_AT pending 0)
    execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE imports RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} cannot read the imports of ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${imports}")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
        string(TOLOWER "${name}" key)
        if(key IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${key}")
        foreach(dir IN LISTS DLL_DIRS)
            if(EXISTS "${dir}/${name}")
                file(COPY "${dir}/${name}" DESTINATION "${DEPLOY}")
                list(APPEND pending "${dir}/${name}")
                break()
            endif()
        endforeach()
    endforeach()
endwhile()

file(GLOB_RECURSE deployed "${DEPLOY}/*")
foreach(binary IN LISTS deployed)
    execute_process(COMMAND "${STRIP}" --strip-unneeded "${binary}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${STRIP} cannot strip ${binary}")
    endif()
endforeach()

get_filename_component(zip_dir "${ZIP}" DIRECTORY)
file(MAKE_DIRECTORY "${zip_dir}")
file(REMOVE "${ZIP}")
file(GLOB_RECURSE deployed RELATIVE "${DEPLOY}" "${DEPLOY}/*")
list(SORT deployed)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip ${deployed}
                WORKING_DIRECTORY "${DEPLOY}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot write ${ZIP}")
endif()
string(REPLACE ";" " " listing "${deployed}")
message(STATUS "${DEPLOY}: ${listing}")

# The folders that the DLLs of this build's Windows programs come from: Qt's, OpenSSL's
# (Qt Network is linked to it) and the MinGW-w64 compiler's runtime. The tests run with them
# on the search path; the deployable folder takes from them what the launcher imports.
get_target_property(qt_core_dll Qt5::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
set(VANTO_WINDOWS_DLL_DIRS ${qt_bin_dir} ${VANTO_WINDOWS_TOOLCHAIN}/openssl/bin)
foreach(runtime_dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_dll}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${runtime_dll} is")
    endif()
    get_filename_component(runtime_dir "${runtime_path}" DIRECTORY)
    get_filename_component(runtime_dir "${runtime_dir}" REALPATH)
    list(APPEND VANTO_WINDOWS_DLL_DIRS ${runtime_dir})
endforeach()
list(REMOVE_DUPLICATES VANTO_WINDOWS_DLL_DIRS)

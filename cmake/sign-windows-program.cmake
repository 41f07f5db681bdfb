# Signs a Windows program in place with the publisher's code signing certificate (Authenticode,
# SHA-256, osslsigncode from Debian's package), time-stamped when a time-stamping authority
# (RFC 3161) is named. The certificate and key are given by whoever builds the release; the
# repository keeps none. Included by cmake/deploy-windows-program.cmake, or run by itself:
#   cmake -DPROGRAM=<exe> -DCERTIFICATE=<PEM> -DKEY=<PEM> [-DTIMESTAMP_URL=<url>] -P sign-windows-program.cmake
cmake_minimum_required(VERSION 3.16)

function(vanto_sign_windows_program program certificate key timestamp_url)
    if(NOT certificate OR NOT key)
        message(FATAL_ERROR "Signing ${program} needs both a code signing certificate and its key")
    endif()
    foreach(file IN ITEMS "${certificate}" "${key}")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "Signing ${program}: no file at ${file}")
        endif()
    endforeach()
    find_program(osslsigncode osslsigncode)
    if(NOT osslsigncode)
        message(FATAL_ERROR "Signing ${program} needs osslsigncode (Debian package osslsigncode)")
    endif()
    set(timestamp "")
    if(timestamp_url)
        set(timestamp -ts "${timestamp_url}")
    endif()
    get_filename_component(name "${program}" NAME)
    set(signed "${program}.signed")
    execute_process(COMMAND "${osslsigncode}" sign -certs "${certificate}" -key "${key}" -h sha256
                            -n "Vanto Launcher" ${timestamp} -in "${program}" -out "${signed}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        file(REMOVE "${signed}")
        message(FATAL_ERROR "osslsigncode cannot sign ${program}:\n${output}")
    endif()
    file(RENAME "${signed}" "${program}")
    message(STATUS "${name} is signed with ${certificate}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vanto_sign_windows_program("${PROGRAM}" "${CERTIFICATE}" "${KEY}" "${TIMESTAMP_URL}")
endif()

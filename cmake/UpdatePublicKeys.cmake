# vanto_check_update_public_keys(<value>): stops the configuration, with a reason, when the value
# of VANTO_UPDATE_PUBLIC_KEYS would not do what its builder meant. A key that is not the base64
# of 32 bytes would verify nothing; a value that is not blank but names no key (" , ") would
# leave the meta information unsigned. An empty value means unsigned meta information.
function(vanto_check_update_public_keys value)
    string(REPLACE "," ";" keys "${value}")
    set(key_count 0)
    foreach(key IN LISTS keys)
        string(STRIP "${key}" key)
        string(LENGTH "${key}" length)
        if(length EQUAL 0)
            continue()
        endif()
        if(NOT (length EQUAL 44 AND key MATCHES "^[A-Za-z0-9+/]+=$"))
            message(FATAL_ERROR "VANTO_UPDATE_PUBLIC_KEYS: \"${key}\" is not the base64 of an Ed25519 public key "
                                "(32 bytes, 44 characters; print it with vanto-publish public-key)")
        endif()
        math(EXPR key_count "${key_count} + 1")
    endforeach()
    string(STRIP "${value}" text)
    if(NOT text STREQUAL "" AND key_count EQUAL 0)
        message(FATAL_ERROR "VANTO_UPDATE_PUBLIC_KEYS: \"${value}\" names no key; leave it empty for unsigned meta "
                            "information or give the base64 of Ed25519 public keys, comma-separated")
    endif()
endfunction()

# As a script: cmake -DVALUE=<keys> -P UpdatePublicKeys.cmake checks one value.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vanto_check_update_public_keys("${VALUE}")
endif()

# Writes the source file that pins the launcher to the install module it was built with:
#   cmake -DMODULE=<module file> -DOUTPUT=<source file> -P install-module-digest.cmake
# The launcher compares the module's SHA-256 with this one before it loads the module, so a
# damaged module, or one from another build, is refused with a warning instead of crashing it.
cmake_minimum_required(VERSION 3.16)

foreach(variable MODULE OUTPUT)
    if(NOT ${variable})
        message(FATAL_ERROR "install-module-digest: ${variable} is not set")
    endif()
endforeach()

file(SHA256 "${MODULE}" digest)
set(text "// Written by cmake/install-module-digest.cmake from ${MODULE}\nextern const char installModuleSha256[] = \"${digest}\";\n")
file(WRITE "${OUTPUT}" "${text}")

# The DLLs that come with Windows itself and that the shipped launcher may import: everything
# else (Qt, OpenSSL, MinGW's runtime) is linked into the program. The deployment fails when
# the launcher's import table names any other DLL (cmake/deploy-windows-program.cmake).
set(VANTO_WINDOWS_SYSTEM_DLLS
    advapi32.dll
    crypt32.dll
    dwmapi.dll
    gdi32.dll
    imm32.dll
    iphlpapi.dll
    kernel32.dll
    msvcrt.dll
    netapi32.dll
    ole32.dll
    oleaut32.dll
    shell32.dll
    user32.dll
    userenv.dll
    uxtheme.dll
    version.dll
    winmm.dll
    ws2_32.dll
    wtsapi32.dll)

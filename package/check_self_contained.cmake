# cmake -D OBJDUMP=<x86_64-w64-mingw32-objdump> -D DIST=<folder> -P check_self_contained.cmake
#
# The package runs on a bare Windows: every DLL that a program or DLL in DIST
# imports is one of Windows' own or lies beside it in DIST. A DLL of the
# compiler's runtime (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) or of an audio library that is missing from DIST fails
# here, as it would on a user's machine. And every library in the package has
# its licence in DIST/licenses.
cmake_minimum_required(VERSION 3.25)

# DLLs that every supported Windows (10 and later) has in its system folder.
set(windows_dlls
    advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 dwmapi dwrite dxgi gdi32 gdiplus
    imm32 kernel32 kernelbase msimg32 msvcrt ntdll ole32 oleaut32 powrprof rpcrt4 secur32
    setupapi shcore shell32 shlwapi ucrtbase user32 userenv uxtheme version winmm winspool.drv
    ws2_32)
# The licence files the package must hold, one per library in it.
set(licences libogg libvorbis flac opus libsamplerate libsndfile mingw-w64-common
    gcc-mingw-w64-base)

set(failures "")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
set(binaries "")
foreach(file IN LISTS files)
    if(file MATCHES "\\.([eE][xX][eE]|[dD][lL][lL])$")
        list(APPEND binaries "${file}")
    endif()
endforeach()
if(NOT "veldran.exe" IN_LIST binaries)
    list(APPEND failures "no veldran.exe in ${DIST} (install the build there first)")
endif()

foreach(binary IN LISTS binaries)
    execute_process(COMMAND "${OBJDUMP}" -p "${DIST}/${binary}"
        OUTPUT_VARIABLE dump RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        list(APPEND failures "${binary}: ${OBJDUMP} cannot read it: ${error}")
        continue()
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    get_filename_component(folder "${binary}" DIRECTORY)
    set(names "")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
        string(STRIP "${dll}" dll)
        list(APPEND names "${dll}")
        string(TOLOWER "${dll}" lower)
        string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
        if(stem IN_LIST windows_dlls OR stem MATCHES "^(api|ext)-ms-win-")
            continue()
        endif()
        # Windows looks for the rest in the program's own folder.
        set(beside "${dll}")
        if(folder)
            set(beside "${folder}/${dll}")
        endif()
        set(found FALSE)
        foreach(file IN LISTS files)
            string(TOLOWER "${file}" file_lower)
            string(TOLOWER "${beside}" beside_lower)
            if(file_lower STREQUAL beside_lower)
                set(found TRUE)
            endif()
        endforeach()
        if(NOT found)
            list(APPEND failures "${binary} needs ${dll}, which is neither Windows' own nor in the package")
        endif()
    endforeach()
    list(JOIN names ", " shown)
    message(STATUS "${binary}: imports ${shown}")
endforeach()

foreach(licence IN LISTS licences)
    set(path "${DIST}/licenses/${licence}.txt")
    if(NOT EXISTS "${path}")
        list(APPEND failures "no licence text licenses/${licence}.txt")
    else()
        file(SIZE "${path}" size)
        if(size LESS 200)
            list(APPEND failures "licenses/${licence}.txt is too short to be a licence")
        endif()
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "The package is not self-contained:\n  ${text}")
endif()
list(LENGTH binaries count)
message(STATUS "${count} programs and DLLs, each finds what it imports")

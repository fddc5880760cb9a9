# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, for std::thread) and runs what it builds under Wine, so that the
# Windows code paths are compiled and tested on a Linux machine:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
# VELDRAN_WINDOWS_DEPS names the prefix that holds the libraries built for
# Windows (scripts/windows-deps.sh): they are found there, by CMake and by
# pkg-config, and never among the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(VELDRAN_WINDOWS_DEPS "" CACHE PATH "Prefix of the libraries built for Windows")
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELDRAN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(VELDRAN_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VELDRAN_WINDOWS_DEPS})
    set(ENV{PKG_CONFIG_LIBDIR} ${VELDRAN_WINDOWS_DEPS}/lib/pkgconfig)
else()
    # No Linux library's .pc file may answer for a Windows one.
    set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_CURRENT_LIST_DIR}/no-pkgconfig)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libstdc++, libgcc or winpthread DLLs to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VELDRAN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELDRAN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDRAN_WINE})
endif()

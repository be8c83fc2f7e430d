# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads: std::thread and
# std::mutex need them). The result is linked statically, so the .exe runs with no MinGW DLL
# beside it.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#         -DTAVENLY_WINDOWS_PREFIX=<folder with RE2, OpenSSL and GoogleTest built for Windows> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

# try_compile projects read this file again without the cache: the prefix travels through the
# environment too.
if(NOT TAVENLY_WINDOWS_PREFIX AND DEFINED ENV{TAVENLY_WINDOWS_PREFIX})
  set(TAVENLY_WINDOWS_PREFIX $ENV{TAVENLY_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVENLY_WINDOWS_PREFIX)

# Libraries and headers come only from the MinGW sysroot and the prefix: a Linux library found
# by mistake would link into nothing useful. Programs (windres, wine, perl) are the build
# machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${TAVENLY_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Beast and Asio units outgrow the 32,767 sections of a plain COFF object ("file too big").
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# Test executables run under Wine (the scripts give it a private WINEPREFIX).
find_program(TAVENLY_WINE NAMES wine wine64)
if(TAVENLY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVENLY_WINE})
endif()

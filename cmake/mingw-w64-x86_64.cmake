# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads variant, which gives std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELV_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KELV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KELV_MINGW_HOST}-windres)

# Libraries and headers from the mingw sysroot and the prefixes given in
# CMAKE_PREFIX_PATH only, never the build machine's; programs from it.
set(CMAKE_FIND_ROOT_PATH /usr/${KELV_MINGW_HOST} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs need no DLL from the compiler beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The Windows cross build, from the top-level CMakeLists.txt with the toolchain
# file cmake/mingw-w64-x86_64.cmake (scripts/build-windows.sh sets it up).
#
# What it builds so far: the platform layer over FTDI's ftd2xx.dll, the
# emulator as a test ftd2xx.dll, and tests of both under Wine. kelv.exe waits
# for the layers above the platform to reach the system through one seam.

# Windows 8 and later: LoadLibraryExW's search flags.
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602 UNICODE _UNICODE)

# Static libraries only, so kelv's programs need no DLL beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Libraries from Debian: the mingw packages, and the ones the script built
# from Debian's source packages (found through CMAKE_PREFIX_PATH).
find_package(ZLIB REQUIRED)
find_library(KELV_GCRYPT gcrypt REQUIRED)
find_library(KELV_GPG_ERROR gpg-error REQUIRED)
find_library(KELV_INTL intl REQUIRED)
find_library(KELV_PNG png16 REQUIRED)
find_library(KELV_PUGIXML pugixml REQUIRED)
find_library(KELV_SQLITE sqlite3 REQUIRED)
find_path(KELV_INTL_INCLUDE libintl.h REQUIRED)
find_path(KELV_PNG_INCLUDE png.h REQUIRED)
find_path(KELV_PUGIXML_INCLUDE pugixml.hpp REQUIRED)
find_path(KELV_SQLITE_INCLUDE sqlite3.h REQUIRED)
find_path(KELV_GCRYPT_INCLUDE gcrypt.h REQUIRED)
# nlohmann-json is headers only: Debian's, from a folder of their own (the
# build machine's /usr/include must not be on a Windows include path).
set(KELV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KELV_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${KELV_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(kelv_nlohmann_json INTERFACE)
target_include_directories(kelv_nlohmann_json SYSTEM INTERFACE ${KELV_HOST_HEADERS})

add_library(kelv_platform_api INTERFACE)
target_include_directories(kelv_platform_api INTERFACE src)

add_library(kelv_settings STATIC src/settings/Settings.cpp)
target_include_directories(kelv_settings PUBLIC src)

add_library(kelv_diagnosis STATIC src/platform/api/diagnosis.cpp)
target_link_libraries(kelv_diagnosis PUBLIC kelv_platform_api)

# The platform layer: the D2XX calls from ftd2xx.dll, loaded at run time.
add_library(kelv_platform_windows OBJECT
  src/platform/windows/d2xx_library.cpp
  src/platform/windows/ftd2xx_windows.cpp
  src/platform/api/wire_trace.cpp
  src/platform/windows/readers_windows.cpp
  src/platform/linux/clock_real.cpp) # POSIX clocks, which mingw-w64 has too
target_link_libraries(kelv_platform_windows PUBLIC kelv_platform_api)

if(KELV_TESTS)
  enable_testing()
  # Debian's googletest sources, built for Windows with the tests.
  set(KELV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${KELV_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)

  # The emulator as ftd2xx.dll, beside the test programs.
  add_library(ftd2xx SHARED
    emulator/Cartridge.cpp
    emulator/Device.cpp
    emulator/Faults.cpp
    emulator/Frame.cpp
    emulator/Scenario.cpp
    emulator/SimLink.cpp
    emulator/State_dll.cpp
    emulator/Wire.cpp
    emulator/ftd2xx_dll.cpp
    emulator/ftd2xx_dll.def)
  target_include_directories(ftd2xx PRIVATE src emulator)
  # The scenario's `signal HUP` fault names a signal Windows lacks; raising
  # it there fails, and the Windows tests script no signals.
  target_compile_definitions(ftd2xx PRIVATE SIGHUP=1)
  set_target_properties(ftd2xx PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx)

  add_subdirectory(tests/windows)
endif()

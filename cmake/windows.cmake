# The libraries of the Windows cross build (cmake/mingw-w64-x86_64.cmake,
# set up by scripts/build-windows.sh), under the target names the Linux
# build gets from pkg-config, so that the layers are declared once.

# Windows 8 and later: LoadLibraryExW's search flags.
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602 UNICODE _UNICODE)
# localtime_r and gmtime_r, which mingw-w64 gives over localtime_s and gmtime_s.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# The C99 printf family (%zu, %lld), not the old C runtime's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# The programs' manifest is a resource.
enable_language(RC)

# Static libraries only, so kelv's programs need no DLL beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Debian's mingw packages, and the libraries the script built from Debian's
# source packages (found through CMAKE_PREFIX_PATH).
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
find_path(KELV_HTTPLIB_INCLUDE httplib.h REQUIRED)

function(kelv_windows_library name library include)
  add_library(${name} INTERFACE IMPORTED)
  set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${include}")
endfunction()
# libpng needs zlib after it on the link line, wherever the layers put the two.
add_library(kelv_png STATIC IMPORTED)
set_target_properties(kelv_png PROPERTIES IMPORTED_LOCATION "${KELV_PNG}"
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
kelv_windows_library(PkgConfig::LIBPNG kelv_png ${KELV_PNG_INCLUDE})
kelv_windows_library(PkgConfig::LIBGCRYPT "${KELV_GCRYPT};${KELV_GPG_ERROR};ws2_32"
  ${KELV_GCRYPT_INCLUDE})
kelv_windows_library(PkgConfig::PUGIXML ${KELV_PUGIXML} ${KELV_PUGIXML_INCLUDE})
kelv_windows_library(PkgConfig::SQLITE3 ${KELV_SQLITE} ${KELV_SQLITE_INCLUDE})
# cpp-httplib as the one header, over Winsock.
kelv_windows_library(PkgConfig::HTTPLIB "ws2_32;crypt32" ${KELV_HTTPLIB_INCLUDE})
# gettext's libintl: every layer that prints a message includes libintl.h.
kelv_windows_library(kelv_intl ${KELV_INTL} ${KELV_INTL_INCLUDE})
link_libraries(kelv_intl)
include_directories(SYSTEM ${KELV_INTL_INCLUDE})

# nlohmann-json is headers only: Debian's, from a folder of their own (the
# build machine's /usr/include must not be on a Windows include path).
set(KELV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KELV_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${KELV_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KELV_HOST_HEADERS}
  INTERFACE_INCLUDE_DIRECTORIES ${KELV_HOST_HEADERS})

set(KELV_OS windows)
set(KELV_OS_SOURCES files_windows.cpp names_windows.cpp output_windows.cpp dirs_windows.cpp
  folder_windows.cpp signals_windows.cpp
  terminal_windows.cpp process_windows.cpp streams_windows.cpp calendar_windows.cpp
  desktop_windows.cpp)

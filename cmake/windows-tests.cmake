# The Windows tests (label `windows`), run under Wine.

# Debian's googletest sources, built for Windows with the tests.
set(KELV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${KELV_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)

# The emulator as ftd2xx.dll, beside the programs.
add_library(ftd2xx SHARED ${KELV_DEVICE_MODEL_SOURCES} emulator/SimLink.cpp
  emulator/State_dll.cpp emulator/ftd2xx_dll.cpp emulator/ftd2xx_dll.def)
target_include_directories(ftd2xx PRIVATE src emulator)
target_compile_definitions(ftd2xx PRIVATE SIGHUP=1)
set_target_properties(ftd2xx PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx)

add_subdirectory(tests/windows)

# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/windows does this, builds, and runs the results under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLLVIK_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix threads variant: its libstdc++ has std::thread and std::mutex
# (GCC 12's win32 variant does not), which googletest and the engine may use.
find_program(CMAKE_C_COMPILER NAMES ${TOLLVIK_MINGW_TRIPLE}-gcc-posix ${TOLLVIK_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TOLLVIK_MINGW_TRIPLE}-g++-posix ${TOLLVIK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TOLLVIK_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLLVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: libstdc++, libgcc and winpthread linked in, so
# they run on a bare Windows (or wine) without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through wine when it is installed (ctest, gtest discovery). The
# discovery waits for ctest, so building needs no wine.
find_program(TOLLVIK_WINE NAMES wine64 PATHS /usr/lib/wine)
if(TOLLVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLLVIK_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

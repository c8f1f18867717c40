# Cross build for 64-bit Windows with Debian's MinGW-w64.
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
# Test executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR; see
# docs/windows.md and tools/test-windows.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FW_MINGW_PREFIX x86_64-w64-mingw32)

# Only the posix thread model has std::thread and std::mutex in GCC 12; the
# win32 one would fail at the first header that needs them.
find_program(CMAKE_C_COMPILER NAMES ${FW_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FW_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FW_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${FW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libgcc, libstdc++, winpthread) goes into every executable and
# DLL, so they import nothing but system DLLs and run from any folder, in
# Wine as on a user's machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# A Windows-hosted build has no emulator and needs none; here Wine runs the
# tests when it is installed, and the build still works without it.
find_program(FW_WINE NAMES wine)
if(FW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FW_WINE})
endif()

# The cross build has no Qt for Windows: the core, its tools and tests only.
set(FWUPDATE_WITH_UI OFF CACHE BOOL "Build the Qt window layers and the program")

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTILORA_GUI=OFF -DTILORA_TESTS=OFF -DTILORA_BENCH=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TILORA_MINGW_PREFIX x86_64-w64-mingw32)

# The posix-threads variant carries the whole C++20 thread library; GCC 12's
# win32-threads variant has no std::thread or std::mutex.
find_program(CMAKE_CXX_COMPILER NAMES ${TILORA_MINGW_PREFIX}-g++-posix ${TILORA_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TILORA_MINGW_PREFIX}-gcc-posix ${TILORA_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${TILORA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TILORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libgcc, libstdc++ or winpthread DLL to ship beside
# it (or to find under Wine).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

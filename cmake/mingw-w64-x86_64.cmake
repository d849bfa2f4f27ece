# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTILORA_GUI=OFF -DTILORA_TESTS=OFF -DTILORA_BENCH=OFF
# The window program too, against a Qt cross-built for Windows in QT:
#   ... -DCMAKE_PREFIX_PATH=QT -DQT_HOST_PATH=/usr \
#       -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo -DTILORA_TESTS=OFF -DTILORA_BENCH=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TILORA_MINGW_PREFIX x86_64-w64-mingw32)

# The posix-threads variant carries the whole C++20 thread library; GCC 12's
# win32-threads variant has no std::thread or std::mutex.
find_program(CMAKE_CXX_COMPILER NAMES ${TILORA_MINGW_PREFIX}-g++-posix ${TILORA_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TILORA_MINGW_PREFIX}-gcc-posix ${TILORA_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${TILORA_MINGW_PREFIX}-windres)

# The mingw-w64 sysroot, and a Windows Qt given in CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${TILORA_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The console-only build (-DTILORA_GUI=OFF): one self-contained .exe each, no
# libgcc, libstdc++ or winpthread DLL to ship beside it (or to find under Wine).
# With the window program, Qt's DLLs bring the shared runtime, and a program
# linked to them must share it (one heap, one thread library, one C++ runtime):
# there every program links it shared, and its DLLs ship beside the programs.
if(DEFINED TILORA_GUI AND NOT TILORA_GUI)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()

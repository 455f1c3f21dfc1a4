# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-i686-posix) and runs what it builds under Wine:
#
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# (or `cmake --preset win32`). The core, quorrin-cli and the Win32 window build
# this way.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# No Qt for Windows is installed for this compiler, so the Qt face is off
# whatever the cache says (a normal variable takes the option's place).
set(QUORRIN_BUILD_WINDOW OFF)

set(_mingw i686-w64-mingw32)
# The posix thread model, so that std::mutex and std::thread exist; GCC 12's
# win32 model has neither.
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so a program runs on a bare
# Windows (or Wine) without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest (and GoogleTest's test discovery) run the programs through Wine.
find_program(QUORRIN_WINE NAMES wine)
if(QUORRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORRIN_WINE})
endif()

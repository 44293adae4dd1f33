# Cross build for 32-bit Windows with Debian's i686 MinGW-w64 compilers of the win32 thread model,
# whose runtime needs no winpthread (nothing here uses C++ threads). The runtime is linked
# statically so that the programs need no DLL beyond the system's own, and Wine runs the test
# programs so that ctest works as it does on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--dynamicbase -Wl,--nxcompat")

find_program(UZ_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${UZ_WINE})

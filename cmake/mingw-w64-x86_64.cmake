# Cross build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-win32):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build/windows
#   cd build/windows && cpack -G ZIP     # pixport-<version>-win64.zip
# The tests are off in a cross build (PIXPORT_TESTS defaults to OFF); tools/test.sh runs the
# end-to-end suite against the exe under Wine.
# The win32 thread model needs no winpthreads; linked with -static (see CMakeLists.txt) the
# exe imports only KERNEL32.dll, msvcrt.dll and ole32.dll (which reaches the Windows Imaging
# Component for PNG).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PIXPORT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PIXPORT_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${PIXPORT_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${PIXPORT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PIXPORT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

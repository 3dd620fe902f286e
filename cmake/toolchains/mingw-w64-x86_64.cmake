# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_veltra_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_veltra_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_veltra_triple}-g++)
set(CMAKE_RC_COMPILER ${_veltra_triple}-windres)

# Headers and libraries from the Windows sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_veltra_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

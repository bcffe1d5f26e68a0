# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers (the
# POSIX-thread variant) against the static libraries that
# scripts/build-windows-toolchain.sh builds into SETUP_WIN_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT SETUP_WIN_PREFIX)
    set(SETUP_WIN_PREFIX "$ENV{SETUP_WIN_PREFIX}")
endif()
if(NOT SETUP_WIN_PREFIX)
    message(FATAL_ERROR "SETUP_WIN_PREFIX: the folder scripts/build-windows-toolchain.sh printed")
endif()
# Passed on to try_compile projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SETUP_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${SETUP_WIN_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_PREFIX_PATH ${SETUP_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: no DLL beside the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${SETUP_WIN_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "${SETUP_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Debian's mingw-w64 zlib has an import library too (libz.dll.a), which the
# suffix .a would also match.
set(ZLIB_LIBRARY_RELEASE /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "static zlib")
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "static zlib")
set(ZLIB_INCLUDE_DIR /usr/x86_64-w64-mingw32/include CACHE PATH "zlib headers")

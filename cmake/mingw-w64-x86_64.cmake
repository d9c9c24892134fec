# Cross toolchain for 64-bit Windows with Debian's mingw-w64 (posix threads, for OpenMP).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORBELIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBELIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBELIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBELIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORBELIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing but system DLLs at run time: the C++ runtime, libgomp and winpthread go into the .exe;
# no link time stamp, so the same sources give the same file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# stb_image_write is header-only and the same for every target: point at Debian's copy
# instead of opening all of /usr/include to the cross compiler.
set(STB_INCLUDE_DIR /usr/include/stb CACHE PATH "Folder of stb_image_write.h")

# FindOpenMP would pick the import library libgomp.dll.a; take the static archive instead.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
  OUTPUT_VARIABLE ORBELIN_STATIC_GOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
set(OpenMP_gomp_LIBRARY ${ORBELIN_STATIC_GOMP} CACHE FILEPATH "Static libgomp of the cross compiler")

# GCC cannot align the Windows stack to 32 bytes, so an aligned AVX spill would fault: the
# assembler turns every aligned vector move into an unaligned one, which costs nothing on
# aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# libpng, GMP and MPFR built static from Debian's source packages by scripts/win32-deps.sh:
# their install folders join the search roots, and pkg-config sees them and the mingw zlib only.
set(ORBELIN_WIN32_DEPS "" CACHE STRING "Install folders of the cross-built libraries (scripts/win32-deps.sh)")
if(NOT ORBELIN_WIN32_DEPS)
  message(FATAL_ERROR "ORBELIN_WIN32_DEPS is empty: scripts/build-win32.sh builds libpng, GMP and MPFR "
                      "for the cross build and passes their folders (scripts/win32-deps.sh prints them)")
endif()
# try_compile reads this file again in the same process: it must see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORBELIN_WIN32_DEPS)
list(APPEND CMAKE_FIND_ROOT_PATH ${ORBELIN_WIN32_DEPS})
set(ORBELIN_PKG_CONFIG_LIBDIR /usr/${ORBELIN_MINGW_TRIPLE}/lib/pkgconfig)
foreach(dir IN LISTS ORBELIN_WIN32_DEPS)
  string(PREPEND ORBELIN_PKG_CONFIG_LIBDIR "${dir}/lib/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${ORBELIN_PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_PATH} "")
# Debian's mingw zlib has an import library beside the archive; the programs take the archive.
set(ZLIB_LIBRARY /usr/${ORBELIN_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "Static zlib of the cross build")

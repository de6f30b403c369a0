# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# variant, whose std::thread and std::mutex come from winpthread):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# ctest runs the programs under Wine (CMAKE_CROSSCOMPILING_EMULATOR), in a
# Wine prefix of the build folder unless WINEPREFIX is set.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KINLUME_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KINLUME_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KINLUME_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KINLUME_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only; programs of the host. Packages
# from the target's root and from CMAKE_PREFIX_PATH as given (a Kinlume
# package unpacked anywhere); Kinlume's own build looks for no host package
# when it cross-builds.
set(CMAKE_FIND_ROOT_PATH /usr/${KINLUME_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# libgcc, libstdc++ and winpthread linked in: a program (and the DLL) runs
# on a Windows machine with nothing else copied beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(KINLUME_WINE wine)
if(KINLUME_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(kinlume_wine_prefix $ENV{WINEPREFIX})
  else()
    set(kinlume_wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${kinlume_wine_prefix} WINEDEBUG=-all ${KINLUME_WINE})
endif()

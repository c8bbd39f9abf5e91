# Cross build for Windows x64 with Debian's mingw-w64 (the POSIX-threads variant of GCC, which has
# std::thread and std::mutex). Used by scripts/build-windows.sh:
#
#     cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#           -DQUARNEL_WINDOWS_DEPS=build-windows/deps/prefix
#
# QUARNEL_WINDOWS_DEPS is the prefix the third-party libraries were built into (libcurl, libpng, oneTBB,
# GoogleTest, nlohmann-json); zlib comes from the mingw-w64 system root. The programs link libgcc,
# libstdc++ and winpthread statically, so an .exe runs by itself: under Wine and on a player's machine,
# without DLLs beside it. Tests run through Wine (cmake/WindowsBuild.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARNEL_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${QUARNEL_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${QUARNEL_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${QUARNEL_MINGW_TRIPLET}-windres REQUIRED)
find_program(CMAKE_AR ${QUARNEL_MINGW_TRIPLET}-gcc-ar-posix ${QUARNEL_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB ${QUARNEL_MINGW_TRIPLET}-gcc-ranlib-posix ${QUARNEL_MINGW_TRIPLET}-ranlib)

# The toolchain file is read again for every check project: the prefix comes through the environment too.
if(QUARNEL_WINDOWS_DEPS)
    get_filename_component(QUARNEL_WINDOWS_DEPS "${QUARNEL_WINDOWS_DEPS}" ABSOLUTE)
    set(ENV{QUARNEL_WINDOWS_DEPS} "${QUARNEL_WINDOWS_DEPS}")
elseif(DEFINED ENV{QUARNEL_WINDOWS_DEPS})
    set(QUARNEL_WINDOWS_DEPS "$ENV{QUARNEL_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_WINDOWS_DEPS)

# Libraries and headers only from the Windows system root and the prefix of the built libraries; programs
# (the code generators, php, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUARNEL_MINGW_TRIPLET})
if(QUARNEL_WINDOWS_DEPS)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${QUARNEL_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No interprocedural register allocation: with it GCC lets a caller keep values in registers the callee it
# compiled does not touch, but a template's function (std::mt19937's refill, say) is a COMDAT of which the
# linker keeps the first copy, and on Windows that copy may come from another object and use those
# registers. Qt's gradient cache crashed that way once our own code also used std::mt19937.
set(CMAKE_C_FLAGS_INIT "-fno-ipa-ra")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-ra")

# One .exe without DLLs beside it: the compiler's run-time libraries linked in, and zlib's static library
# rather than its import library (the system root holds both).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)


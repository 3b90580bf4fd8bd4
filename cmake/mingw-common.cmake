# Shared part of the MinGW-w64 toolchain files; LUMENWICK_MINGW_TRIPLE is set
# by the including file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${LUMENWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMENWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMENWICK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMENWICK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: each program is one file that needs system DLLs alone.
set(ZLIB_USE_STATIC_LIBS ON)

# The posix thread model: the win32 one of GCC 12 has no std::thread.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The oldest Windows the programs run on is 7 (6.1): they import Vista
# functions (GetFinalPathNameByHandleW, SetFileInformationByHandle,
# GetTickCount64) and nothing later. The headers hide what 7 lacks, and the
# program headers say 6.1, so an older system refuses to start them at once
# instead of failing on a missing entry point.
string(APPEND CMAKE_C_FLAGS_INIT " -D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
       " -Wl,--major-os-version,6,--minor-os-version,1"
       " -Wl,--major-subsystem-version,6,--minor-subsystem-version,1")

# Tests run under Wine.
find_program(LUMENWICK_WINE_LOADER NAMES ${LUMENWICK_WINE_NAME}
             PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(LUMENWICK_WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMENWICK_WINE_LOADER})
endif()

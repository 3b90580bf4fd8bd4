# 32-bit Windows (x86) with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(LUMENWICK_MINGW_TRIPLE i686-w64-mingw32)
set(LUMENWICK_WINE_NAME wine)
# Doubles in SSE2 registers: every step rounds to binary64 as on x64, never
# through x87 extended precision.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# 64-bit Windows (x64) with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(LUMENWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(LUMENWICK_WINE_NAME wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

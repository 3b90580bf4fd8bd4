# The window-side cipher run and its progress display.
target_sources(lumenwick_run PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cipher_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp)

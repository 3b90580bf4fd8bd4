# CLI11 is header-only; its installed config names the host's whole include
# folder, which must not reach a cross compiler (the host C library would
# shadow the target's). Only its own headers are copied into the build tree.
find_path(LUMENWICK_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_cli11_copy ${CMAKE_BINARY_DIR}/third_party/cli11/include)
file(COPY ${LUMENWICK_CLI11_INCLUDE}/CLI DESTINATION ${_cli11_copy})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cli11_copy})

#pragma once
// In a forked child, between fork and exec: the environment under which
// hold_write.cpp holds lumenwick-cli at one step, and the exec itself.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef LUMENWICK_HOLD_WRITE_PATH
#error "LUMENWICK_HOLD_WRITE_PATH must name the library that holds a write"
#endif

namespace lumenwick::test {

// Held at `step`, telling `notify_fd` once there; with `resume_fd` (not -1)
// going on once a byte comes on it, otherwise held until a signal ends it.
inline void HoldChildAt(const char* step, int notify_fd, int resume_fd = -1) {
  ::setenv("LD_PRELOAD", LUMENWICK_HOLD_WRITE_PATH, 1);
  ::setenv("LW_TEST_HOLD", step, 1);
  ::setenv("LW_TEST_NOTIFY_FD", std::to_string(notify_fd).c_str(), 1);
  if (resume_fd >= 0) ::setenv("LW_TEST_RESUME_FD", std::to_string(resume_fd).c_str(), 1);
  // A sanitizer runtime would refuse to start after a preloaded library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// Runs args[0] with `args`; never returns (127 when it cannot start).
[[noreturn]] inline void ExecChild(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace lumenwick::test

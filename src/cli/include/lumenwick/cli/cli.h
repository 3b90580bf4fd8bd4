#pragma once
// lumenwick-cli as a function, so main() stays a shell and tests can reach it.
namespace lumenwick::cli {

enum ExitCode : int {
  kExitDone = 0,
  kExitRefused = 1,  // wrong password or damaged file
  kExitUsage = 2,
  kExitFailure = 3,
};

// The process's streams and terminal; tests may point them elsewhere.
struct CliIo {
  int in_fd = 0;
  int out_fd = 1;
  int err_fd = 2;
  const char* tty_path = nullptr;  // null: the process's own terminal (/dev/tty, the console)
};

int RunCli(int argc, char** argv, const CliIo& io);

}  // namespace lumenwick::cli

#include <signal.h>

#include "lumenwick/cli/cli.h"

int main(int argc, char** argv) {
  // A closed pipe on -o - becomes a write error with a message, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit: the write fails with EFBIG and is reported.
  ::signal(SIGXFSZ, SIG_IGN);
  return lumenwick::cli::RunCli(argc, argv, lumenwick::cli::CliIo{});
}

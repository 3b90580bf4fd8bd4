/*
 * Turns a command line into an exit code. Help, version and usage errors are answered straight
 * from the parsed result; a run has its wildcards expanded, then goes to RunMany or a single
 * Session. Exceptions derived from std::exception that leave either one end here as a message and
 * kExitFailure.
 */
#include "lumenwick/cli/cli.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "lumenwick/cli/args.h"
#include "lumenwick/cli/escape.h"
#include "lumenwick/cli/plan.h"
#include "lumenwick/cli/system.h"
#include "many.h"
#include "session.h"

#ifndef LUMENWICK_VERSION
#define LUMENWICK_VERSION "unknown"
#endif

namespace lumenwick::cli {
namespace {

// The help or the version: a reader that has seen enough (a closed pipe)
// is no failure, a write that failed is.
int WriteOut(const CliIo& io, const std::string& text) {
  // Cleared first, so that an EPIPE left by an earlier call cannot turn a failed write into
  // success.
  errno = 0;
  if (WriteText(io.out_fd, text) || errno == EPIPE) return kExitDone;
  const int e = errno != 0 ? errno : EIO;
  WriteText(io.err_fd, std::string("lumenwick-cli: error: cannot write to standard output: ") +
                           std::strerror(e) + "\n");
  return kExitFailure;
}


}  // namespace

int RunCli(int argc, char** argv, const CliIo& io) {
  const Parsed parsed = ParseArguments(argc, argv);
  switch (parsed.kind) {
    case Parsed::Kind::kHelp:
      return WriteOut(io, HelpText(parsed.topic));
    case Parsed::Kind::kVersion:
      return WriteOut(io, std::string("lumenwick-cli ") + LUMENWICK_VERSION + "\n");
    case Parsed::Kind::kError:
      WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(parsed.error) + "\n" +
                               TryLine(parsed.topic) + "\n");
      return kExitUsage;
    case Parsed::Kind::kRun:
      break;
  }
  Options o = parsed.options;
  // Has to come before ManyFiles: a single pattern may become several names, which changes the
  // answer.
  if (const std::string e = ExpandWildcards(o); !e.empty()) {
    WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(e) + "\n" +
                             TryLine(o.command) + "\n");
    return kExitUsage;
  }
  try {
    if (ManyFiles(o)) return RunMany(io, o);
    return Session(io, o).Run();
  } catch (const std::bad_alloc&) {
    // A fixed text, so reporting the shortage builds no string here.
    WriteText(io.err_fd, "lumenwick-cli: error: not enough memory\n");
  } catch (const std::exception& e) {
    WriteText(io.err_fd, "lumenwick-cli: error: " + EscapeControls(e.what()) + "\n");
  }
  return kExitFailure;
}

}  // namespace lumenwick::cli

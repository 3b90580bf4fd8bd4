#pragma once
// lumenwick-cli over several FILEs and folders: one password, each file its
// own run (session.h), a line per file that did not succeed and a summary.
#include "lumenwick/cli/args.h"
#include "lumenwick/cli/cli.h"

namespace lumenwick::cli {

// The exit code of the whole run.
int RunMany(const CliIo& io, const Options& o);

}  // namespace lumenwick::cli

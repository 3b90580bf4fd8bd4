#pragma once
// The names of --files-from: read from a file or standard input, one a line
// or, with --null, each ending in NUL.
#include <string>
#include <vector>

#include "lumenwick/cli/args.h"
#include "lumenwick/cli/cli.h"

namespace lumenwick::cli {

struct FileList {
  std::vector<std::string> names;
  int code = kExitDone;  // kExitUsage or kExitFailure: `error` says why
  std::string error;
};

// Splits a list as --files-from reads it: at NUL, or at line ends ("\n" or
// "\r\n"). Empty names are no files and are left out.
std::vector<std::string> SplitNames(const std::string& list, bool null_separated);

// Reads o.files_from and adds its names to o.files, after the FILEs given.
FileList ReadFilesFrom(const CliIo& io, const Options& o);

}  // namespace lumenwick::cli

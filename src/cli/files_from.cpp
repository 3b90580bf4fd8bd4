/*
 * Loads the whole --files-from list into memory, splits it and returns the names, or a code with
 * an error text. A failed open or read gives kExitFailure, a list that cannot be used as written
 * kExitUsage. Names ahead of a refused '-' stay in the result, so code must be looked at before
 * names.
 */
#include "files_from.h"

#include <cerrno>
#include <cstring>

#include "lumenwick/cli/system.h"

namespace lumenwick::cli {

std::vector<std::string> SplitNames(const std::string& list, bool null_separated) {
  std::vector<std::string> names;
  const char end = null_separated ? '\0' : '\n';
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t stop = list.find(end, at);
    if (stop == std::string::npos) stop = list.size();
    std::size_t last = stop;
    // Drops one '\r' only; a line holding nothing else becomes empty and is left out.
    if (!null_separated && last > at && list[last - 1] == '\r') --last;
    if (last > at) names.push_back(list.substr(at, last - at));
    at = stop + 1;
  }
  return names;
}

FileList ReadFilesFrom(const CliIo& io, const Options& o) {
  FileList result;
  // The caller must have checked that files_from is set.
  const std::string& from = *o.files_from;
  const bool standard_input = from == "-";
  const std::string shown = standard_input ? "standard input" : "'" + from + "'";
  const int fd = standard_input ? io.in_fd : OpenForReading(from);
  if (fd < 0) {
    result.code = kExitFailure;
    result.error = "cannot read the list " + shown + ": " + std::strerror(errno);
    return result;
  }
  std::string list;
  char piece[65536];
  long n = 0;
  while ((n = ReadSome(fd, piece, sizeof piece)) > 0)
    list.append(piece, static_cast<std::size_t>(n));
  // Saved now because closing the file may change errno.
  const int read_error = errno;
  if (!standard_input) CloseFile(fd);
  if (n < 0) {
    result.code = kExitFailure;
    result.error = "cannot read the list " + shown + ": " + std::strerror(read_error);
    return result;
  }
  if (!o.null_separated && list.find('\0') != std::string::npos) {
    result.code = kExitUsage;
    result.error =
        "the list " + shown + " holds NUL bytes; give --null (-0) for names that end in NUL";
    return result;
  }
  for (std::string& name : SplitNames(list, o.null_separated)) {
    if (name == "-") {
      result.code = kExitUsage;
      result.error =
          "the list " + shown +
          " names '-': standard input cannot be one of the files (a file named so is './-')";
      return result;
    }
    result.names.push_back(std::move(name));
  }
  // An empty list is an error only when the command line gave no FILE either.
  if (result.names.empty() && o.files.empty()) {
    result.code = kExitUsage;
    result.error = "the list " + shown + " names no file";
  }
  return result;
}

}  // namespace lumenwick::cli

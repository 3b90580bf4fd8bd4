/*
 * Maps the kind Inspect finds at an output path to a message, or to an empty string for a regular
 * file or nothing.
 */
#include "lumenwick/cli/messages.h"
#include "lumenwick/cli/system.h"

namespace lumenwick::cli {

std::string NotAFile(const std::string& path) {
  constexpr const char* kRedirect = "; to write into it, give -o - and redirect standard output";
  switch (Inspect(path)) {
    case Entry::kNothing:
    case Entry::kFile:
      return "";
    case Entry::kDanglingLink:
      return "is a symbolic link to nothing";
    case Entry::kDirectory:
      return "is a directory; -o names the file to write";
    case Entry::kFifo:
      return std::string("is a pipe") + kRedirect;
    case Entry::kCharacterDevice:
      return std::string("is a device") + kRedirect;
    // Kinds without their own case still yield a message, never the empty string.
    default:
      return "is no regular file";
  }
}

}  // namespace lumenwick::cli

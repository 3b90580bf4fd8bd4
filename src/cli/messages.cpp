#include "lumenwick/cli/messages.h"

#include "lumenwick/cli/system.h"
#include "lumenwick/stream/file_kind.h"

namespace lumenwick::cli {

std::string NotAFile(Entry kind) {
  constexpr const char* kRedirect = "; to write into it, give -o - and redirect standard output";
  switch (kind) {
    case Entry::kNothing:
    case Entry::kFile:
      return "";
    case Entry::kDanglingLink:
      return "is a symbolic link to nothing";
    case Entry::kDirectory:
      return "is a directory; -o names the file to write";
    case Entry::kFifo:
    case Entry::kPipe:
    case Entry::kCharacterDevice:
    case Entry::kBlockDevice:
    case Entry::kDevice:
      return std::string("is ") + stream::FileKindWords(kind) + kRedirect;
    // No redirection hint here: a shell cannot open a socket by its path.
    case Entry::kSocket:
      return std::string("is ") + stream::FileKindWords(kind);
    default:
      return "is no regular file";
  }
}

}  // namespace lumenwick::cli

/*
 * Turns a failed step of writing an output into a thrown FileError that carries a message and an
 * errno value. The specific failures choose their words and number here, and each ends in
 * FailText, the one place that throws, so no call returns to its caller.
 */
#include "publish_errors.h"

#include <cerrno>
#include <cstring>

#include "lumenwick/stream/text.h"

namespace lumenwick::stream::publishing {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& action, const fs::path& path, int error_number) {
  FailText(action, path, std::strerror(error_number), error_number);
}

[[noreturn]] void FailText(const std::string& action, const fs::path& path,
                           const std::string& reason, int error_number) {
  // For example, Fail("cannot flush", "/data", EIO) gives "cannot flush '/data': " and then the
  // system's words for EIO.
  throw FileError(action + " '" + PathToUtf8(path) + "': " + reason, error_number);
}

[[noreturn]] void FailNotRegular(const std::string& action, const fs::path& path, FileKind kind) {
  // A directory has an errno of its own, so the system's words serve; other kinds share EINVAL and
  // are told apart only by the text.
  if (kind == FileKind::kDirectory) Fail(action, path, EISDIR);
  const char* words = FileKindWords(kind);
  FailText(action, path,
           std::string("not a regular file (") + (*words ? words : "not a regular file") + ")",
           EINVAL);
}

// The file at the output's name is not the file the run read.
[[noreturn]] void FailNotTheFileRead(const fs::path& path, const FileStamp& now,
                                     const FileStamp& read) {
  // Only the ids are compared: the caller must already know that the stamps differ. Equal ids mean
  // the same file with other content, unequal ids another file under that name.
  FailText("will not replace", path,
           std::string(now.id == read.id ? "it was changed while it was read"
                                         : "it was replaced while it was read") +
               "; it is left as it is and nothing was written",
           EAGAIN);
}

[[noreturn]] void FailHeldOpen(const fs::path& path) {
  FailText("cannot replace", path,
           "another program has it open without letting it be replaced; close it there and try "
           "again",
           EBUSY);
}

}  // namespace lumenwick::stream::publishing

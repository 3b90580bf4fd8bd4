#include "publish_errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lumenwick/stream/file_kind.h"

namespace lumenwick::stream::publishing {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& action, const fs::path& path, int error_number) {
  throw FileError(action + " '" + path.string() + "': " + std::strerror(error_number),
                  error_number);
}

[[noreturn]] void FailText(const std::string& action, const fs::path& path,
                           const std::string& reason, int error_number) {
  throw FileError(action + " '" + path.string() + "': " + reason, error_number);
}

static const char* KindName(mode_t mode) {
  const char* words = FileKindWords(KindOfMode(mode));
  return *words ? words : "not a regular file";
}

[[noreturn]] void FailNotRegular(const std::string& action, const fs::path& path, mode_t mode) {
  const int e = S_ISDIR(mode) ? EISDIR : EINVAL;
  std::string reason = S_ISDIR(mode) ? std::strerror(EISDIR)
                                     : std::string("not a regular file (") + KindName(mode) + ")";
  FailText(action, path, reason, e);
}

// The file at the output's name is not the file the run read.
[[noreturn]] void FailNotTheFileRead(const fs::path& path, const FileStamp& now,
                                     const FileStamp& read) {
  FailText("will not replace", path,
           std::string(now.id == read.id ? "it was changed while it was read"
                                         : "it was replaced while it was read") +
               "; it is left as it is and nothing was written",
           EAGAIN);
}

}  // namespace lumenwick::stream::publishing

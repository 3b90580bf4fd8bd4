/*
 * Sorts a POSIX mode into one file kind by its type bits alone; permission bits play no part.
 */
#include <sys/stat.h>

#include "lumenwick/stream/file_kind.h"

namespace lumenwick::stream {

FileKind KindOfMode(std::uint32_t st_mode) {
  const auto mode = static_cast<mode_t>(st_mode);
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  // Matches a mode from lstat; stat follows links and reports the target's type.
  if (S_ISLNK(mode)) return FileKind::kSymbolicLink;
  return FileKind::kOther;
}

}  // namespace lumenwick::stream

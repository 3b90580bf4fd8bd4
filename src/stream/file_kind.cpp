/*
 * Turns a file kind into a noun phrase with its article; the results are string literals, so
 * callers must not free them.
 */
#include "lumenwick/stream/file_kind.h"

namespace lumenwick::stream {

const char* FileKindWords(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory: return "a directory";
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kPipe: return "a pipe";
    case FileKind::kCharacterDevice: return "a character device";
    case FileKind::kBlockDevice: return "a block device";
    case FileKind::kDevice: return "a device";
    case FileKind::kSocket: return "a socket";
    case FileKind::kSymbolicLink: return "a symbolic link";
    // A kind added without its own case lands here too.
    default: return "";
  }
}

}  // namespace lumenwick::stream

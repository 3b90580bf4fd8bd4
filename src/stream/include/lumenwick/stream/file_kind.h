#pragma once
// What is at a path, and its name in words, for the messages of both
// programs on every system.
#include <cstdint>

namespace lumenwick::stream {

enum class FileKind {
  kNothing,
  kFile,
  kDanglingLink,  // a symbolic link that leads nowhere
  kDirectory,
  kFifo,             // POSIX
  kPipe,             // Windows
  kCharacterDevice,
  kBlockDevice,
  kDevice,           // a Windows device by name (\\.\...)
  kSocket,
  kSymbolicLink,
  kOther,
};

// "a directory", "a FIFO", "a pipe", "a character device", ...; empty for
// kNothing, kFile, kDanglingLink and kOther, which each message words itself.
const char* FileKindWords(FileKind kind);

// The kind of a POSIX st_mode (file_kind_posix.cpp; not on Windows).
FileKind KindOfMode(std::uint32_t st_mode);

}  // namespace lumenwick::stream

#pragma once
// The small platform steps under the platform-free input rules of
// read_whole.cpp; stream_io_posix.cpp and stream_io_win32.cpp give them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lumenwick/stream/file_io.h"

#include "lumenwick/stream/stream.h"

namespace lumenwick::stream::detail {

// Reads n bytes from the descriptor, fewer only at its end. Throws FileError
// naming `what`.
std::size_t ReadFull(int fd, std::uint8_t* into, std::size_t n, const std::string& what);

// An input file as the platform opened it: its reads at offsets, its size
// now and which file it is. The rules over them are FileSourceOf's.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Up to n bytes at `offset`, fewer only at the end. Throws FileError
  // naming `what`.
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                             const std::string& what) = 0;
  // Its size now. Throws FileError naming `what`.
  virtual std::uint64_t SizeNow(const std::string& what) = 0;
  // As ReadAt, and `more` tells whether the file went on past those bytes
  // when they were read (where the platform can tell in the same read).
  virtual std::size_t ReadAtEnd(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                                const std::string& what, bool& more) {
    const std::size_t got = ReadAt(offset, into, n, what);
    more = SizeNow(what) != offset + got;
    return got;
  }
  virtual bool Identity(FileId& id) const = 0;
};

// The input of `file`, of `size` bytes as it was when opened; `stamp` is
// the file's when it was opened by a name (none for a spool). A file opened
// by a name that is empty is refused; a read that comes short, and a size
// that differs at the end, fail as "the file changed size while it was
// read". Throws FileError.
std::unique_ptr<StreamSource> FileSourceOf(std::unique_ptr<InputFile> file, std::uint64_t size,
                                           const std::string& what,
                                           std::optional<FileStamp> stamp = {});

// An unnamed temporary file only this user can read, filled in order.
class Spool {
 public:
  virtual ~Spool() = default;
  virtual void Append(const std::uint8_t* p, std::size_t n) = 0;
  // The spool as an input of the bytes appended; the spool is left empty.
  virtual std::unique_ptr<StreamSource> TakeSource(const std::string& what) = 0;
};

// In $TMPDIR (or /tmp) or the system's temporary folder. Throws FileError.
std::unique_ptr<Spool> OpenSpool(const std::string& what);

}  // namespace lumenwick::stream::detail

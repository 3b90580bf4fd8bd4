#pragma once
// The small platform steps under the platform-free input rules of
// read_whole.cpp; stream_io_posix.cpp and stream_io_win32.cpp give them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lumenwick/stream/stream.h"

namespace lumenwick::stream::detail {

// Reads n bytes from the descriptor, fewer only at its end. Throws FileError
// naming `what`.
std::size_t ReadFull(int fd, std::uint8_t* into, std::size_t n, const std::string& what);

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

#pragma once
// An open file mapped whole, for the stream to write a large file's pieces
// in place, without copying them through buffers.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumenwick::stream::detail {

// One mapping for the whole run: mapping and unmapping per piece would make
// every worker wait on the others' page faults. A piece's pages are mapped
// in (Populate) when it starts and let go (Release) when it is done, so the
// memory the process holds stays that of the pieces in flight. A page that
// goes away while mapped (the file cut short by another process, an I/O
// error behind it) raises no SIGBUS: from that page to the end the mapping
// reads zeros and keeps no writes, and Faulted() says so.
class FileMap {
 public:
  virtual ~FileMap() = default;
  virtual std::uint8_t* data() = 0;  // the file's byte 0
  // The pages of [offset, offset + n) mapped in now, each allocated, so
  // that a page that cannot be had is an error here and never a signal
  // later. 0 or the errno.
  virtual int Populate(std::uint64_t offset, std::size_t n) = 0;
  // Those pages no longer mapped in this process; the file keeps them.
  virtual void Release(std::uint64_t offset, std::size_t n) = 0;
  virtual bool Faulted() const = 0;
};

// The first `size` bytes of the file open on `fd` (POSIX), shared with it
// and writable; null when it cannot be mapped.
std::unique_ptr<FileMap> MapFile(int fd, std::uint64_t size);

}  // namespace lumenwick::stream::detail

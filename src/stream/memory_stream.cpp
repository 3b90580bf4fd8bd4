/*
 * Backs the stream interfaces with byte arrays through range-checked copies; the sink's buffer
 * keeps its full length until Take cuts it to the atomic size.
 */
#include "lumenwick/stream/memory_stream.h"

#include <cstring>

#include "lumenwick/stream/file_io.h"

namespace lumenwick::stream {

void MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) {
  // Subtracting avoids overflow in offset + n: of 10 bytes, offset 8 leaves 2, so n = 3 throws.
  if (offset > bytes_.size() || bytes_.size() - offset < n) {
    throw FileError("cannot read: the input is shorter than it was", 0);
  }
  if (n > 0) std::memcpy(into, bytes_.data() + offset, n);
}

MemorySink::MemorySink(std::uint64_t most) : bytes_(static_cast<std::size_t>(most)) {}

void MemorySink::WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  if (offset > bytes_.size() || bytes_.size() - offset < n) {
    throw FileError("cannot write: past the memory output's end", 0);
  }
  if (n > 0) std::memcpy(bytes_.data() + offset, p, n);
  // A failed exchange reloads seen, so the largest end wins: after 8, a write ending at 4 changes
  // nothing.
  for (std::uint64_t end = offset + n, seen = size_.load();
       end > seen && !size_.compare_exchange_weak(seen, end);) {
  }
}

void MemorySink::Truncate(std::uint64_t size) {
  if (size > bytes_.size()) throw FileError("cannot write: past the memory output's end", 0);
  size_.store(size);
}

std::vector<std::uint8_t> MemorySink::Take() {
  // Writes must have ended, as the resize and move take no lock.
  bytes_.resize(static_cast<std::size_t>(size_.load()));
  return std::move(bytes_);
}

}  // namespace lumenwick::stream

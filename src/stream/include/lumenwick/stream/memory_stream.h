#pragma once
// Streams over bytes in memory: what tests, benchmarks and fuzz targets run
// the one stream of the programs over.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumenwick/stream/stream.h"

namespace lumenwick::stream {

// A source over bytes in memory.
class MemorySource : public StreamSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A positional sink of at most `most` bytes, all made at the start so that
// writes from several threads never move it; a write past them throws
// FileError. Its size is the end of the furthest write, or the last Truncate.
class MemorySink : public StreamSink {
 public:
  explicit MemorySink(std::uint64_t most);
  bool Positional() const override { return true; }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override;
  void Truncate(std::uint64_t size) override;
  std::vector<std::uint8_t> Take();

 private:
  std::vector<std::uint8_t> bytes_;
  std::atomic<std::uint64_t> size_{0};
};

// A sequential sink: appended bytes, in order.
class AppendSink : public StreamSink {
 public:
  bool Positional() const override { return false; }
  void Append(const std::uint8_t* p, std::size_t n) override { bytes_.insert(bytes_.end(), p, p + n); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace lumenwick::stream

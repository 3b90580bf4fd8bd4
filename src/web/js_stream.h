#pragma once
// The page's input and output for the streaming engine: the worker's
// JavaScript holds the File and the output pieces; these classes only call it.
#include <cstddef>
#include <cstdint>

#include "lumenwick/stream/stream.h"

namespace lumenwick::web {

// The chosen File, read in order through the worker (its reads are synchronous
// for the engine; the worker answers them from pieces of 8 MiB and more).
class JsSource : public stream::StreamSource {
 public:
  explicit JsSource(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override;

 private:
  std::uint64_t size_;
};

// Output in order, copied out to the worker as it comes.
class JsSink : public stream::StreamSink {
 public:
  bool Positional() const override { return false; }
  void Append(const std::uint8_t* p, std::size_t n) override;
};

// Progress to the worker, which passes it on to the page.
void ReportPhase(stream::Phase phase, std::uint64_t done, std::uint64_t total);

}  // namespace lumenwick::web

#pragma once
// The page's input and output for the streaming engine: the worker's
// JavaScript holds the File and the output pieces; these classes only call it.
#include <cstddef>
#include <cstdint>

#include "lumenwick/stream/stream.h"

namespace lumenwick::web {

// The chosen File, read through the worker, which answers from pieces the
// page has read ahead; the engine's call waits (the module unwinds to the
// worker's event loop) until the bytes are there.
class JsSource : public stream::StreamSource {
 public:
  explicit JsSource(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override;

 private:
  std::uint64_t size_;
};

// Output copied out to the worker as it comes. Positional, so a decryption
// reads the file once: the worker holds what it wrote until the run ends, and
// the page keeps it only on success, cut to the run's output size (a
// decryption's padding is written, then cut). One thread writes, so the
// offsets come in order; any other order is refused.
class JsSink : public stream::StreamSink {
 public:
  bool Positional() const override { return true; }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override;

 private:
  std::uint64_t written_ = 0;
};

// Progress to the worker, which passes it on to the page.
void ReportPhase(stream::Phase phase, std::uint64_t done, std::uint64_t total);

}  // namespace lumenwick::web

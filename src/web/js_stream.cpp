#include "js_stream.h"

#include <emscripten/emscripten.h>

#include "lumenwick/stream/file_io.h"

// The worker puts lwRead, lwWrite and lwProgress on the module before any run;
// they get views of the module's memory. Offsets pass as doubles: exact up
// to 2^53, far beyond any File.
// A read waits for the worker's reply: the module unwinds to the worker's
// event loop meanwhile, so the bytes can come from another thread's read.
EM_ASYNC_JS(int, lw_js_read, (double offset, std::uint8_t* into, double n),
      { return await Module.lwRead(offset, into, n); });
EM_JS(void, lw_js_write, (const std::uint8_t* p, double n),
      { Module.lwWrite(HEAPU8.subarray(p, p + n)); });
EM_JS(void, lw_js_progress, (int phase, double done, double total),
      { Module.lwProgress(phase, done, total); });

namespace lumenwick::web {

void JsSource::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) {
  if (offset > size_ || n > size_ - offset ||
      lw_js_read(static_cast<double>(offset), into, static_cast<double>(n)) == 0) {
    throw stream::FileError("cannot read the file", 0);
  }
}

void JsSink::WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  if (offset != written_) throw stream::FileError("cannot write the output out of order", 0);
  lw_js_write(p, static_cast<double>(n));
  written_ += n;
}

void ReportPhase(stream::Phase phase, std::uint64_t done, std::uint64_t total) {
  lw_js_progress(static_cast<int>(phase), static_cast<double>(done), static_cast<double>(total));
}

}  // namespace lumenwick::web

#include "lumenwick/cipher/buffer.h"

#include <algorithm>
#include <new>

#include "lumenwick/cipher/worker.h"

namespace lumenwick::cipher {

// What a large fresh buffer costs is the kernel's first-touch page faults,
// not the zeroing; touched one page per step on several threads first (in
// its reserved storage), the zeroing afterwards runs at memory speed.
std::vector<std::uint8_t> ZeroedBuffer(std::size_t size, std::size_t spare) {
  constexpr std::size_t kMin = std::size_t{8} << 20;
  constexpr std::size_t kStep = 4096;  // no page is smaller
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size + spare);
  const int threads = WorkerThreads();
  if (size >= kMin && threads > 1) {
    volatile std::uint8_t* const base = buffer.data();
    const std::size_t pages = (size + kStep - 1) / kStep;
    const std::size_t share = (pages + threads - 1) / threads;
    PieceRun run;
    run.pieces = static_cast<std::int64_t>((pages + share - 1) / share);
    run.threads = threads;
    run.task = [=](std::int64_t t, int) {
      const std::size_t first = static_cast<std::size_t>(t) * share;
      const std::size_t end = std::min(pages, first + share);
      for (std::size_t page = first; page < end; ++page) base[page * kStep] = 0;
    };
    try {
      RunPieces(run);
    } catch (const std::bad_alloc&) {
      // No room for the job's own state: the zeroing below touches every page anyway.
    }
  }
  buffer.resize(size);
  return buffer;
}

}  // namespace lumenwick::cipher

#include "lumenwick/cipher/buffer.h"

#include <algorithm>
#include <thread>

namespace lumenwick::cipher {

// What a large fresh buffer costs is the kernel's first-touch page faults,
// not the zeroing; touched one page per step on several threads first (in
// its reserved storage), the zeroing afterwards runs at memory speed.
std::vector<std::uint8_t> ZeroedBuffer(std::size_t size, std::size_t spare) {
  constexpr std::size_t kMin = std::size_t{8} << 20;
  constexpr std::size_t kStep = 4096;  // no page is smaller
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size + spare);
  const int threads = std::min(16, static_cast<int>(std::thread::hardware_concurrency()));
  if (size >= kMin && threads > 1) {
    volatile std::uint8_t* const base = buffer.data();
    const std::size_t pages = (size + kStep - 1) / kStep;
    const std::size_t share = (pages + threads - 1) / threads;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));  // only a thread's start can fail below
    try {
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([=] {
          const std::size_t end = std::min(pages, (t + 1) * share);
          for (std::size_t page = t * share; page < end; ++page) base[page * kStep] = 0;
        });
      }
    } catch (...) {
      // Fewer threads, or none: the zeroing below touches the rest.
    }
    for (auto& thread : pool) thread.join();
  }
  buffer.resize(size);
  return buffer;
}

}  // namespace lumenwick::cipher

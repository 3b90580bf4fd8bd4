#include "parallel_blocks.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/worker.h"

namespace lumenwick::cipher::detail {
namespace {

// Blocks first .. end-1, the last one from `last_in` when given; `done`
// counts finished blocks, also when one fails.
void Piece(Direction d, const BlockSetup& s, std::int64_t first, std::int64_t end,
           std::int64_t count, const std::uint8_t* in, const std::uint8_t* last_in,
           std::uint8_t* out, std::int64_t& done) {
  std::int64_t stop = end;
  if (last_in && end == count) --stop;
  TransformBlocks(d, s, first, stop - first, in + 4 * first, out + 4 * first, &done);
  if (stop != end) {
    std::int64_t one = 0;
    TransformBlocks(d, s, stop, 1, last_in, out + 4 * stop, &one);
    done += one;
  }
}

}  // namespace

void RunBlocks(Direction direction, const BlockSetup& setup, std::int64_t count,
               const std::uint8_t* in, const std::uint8_t* last_in, std::uint8_t* out,
               const BlockReport& report, std::int64_t last_start, const Parallel& parallel,
               std::uint32_t* crc) {
  const std::int64_t chunk = std::max<std::int64_t>(1, parallel.chunk_blocks);
  const std::int64_t chunks = std::max<std::int64_t>(1, (count + chunk - 1) / chunk);
  const auto report_range = [&](std::int64_t from, std::int64_t to) {
    if (report) {
      for (std::int64_t b = from; b < to; ++b) report(4 * b, last_start);
    }
  };
  if (parallel.threads == 1 || chunks <= 1 || count < parallel.min_blocks) {
    // On this thread alone: the reports follow a few thousand blocks at a
    // time, in order, and stop where a block failed.
    constexpr std::int64_t kStep = 4096;
    for (std::int64_t b = 0; b < count; b += kStep) {
      std::int64_t done = 0;
      try {
        Piece(direction, setup, b, std::min(count, b + kStep), count, in, last_in, out, done);
      } catch (...) {
        report_range(b, b + done);
        throw;
      }
      report_range(b, b + done);
    }
    if (crc) *crc = Crc32({out, 4 * static_cast<std::size_t>(count)});
    return;
  }

  std::vector<std::int64_t> done(static_cast<std::size_t>(chunks), 0);
  std::vector<std::uint32_t> crcs(static_cast<std::size_t>(chunks), 0);
  std::atomic<std::int64_t> failed{chunks};  // the lowest piece whose blocks threw
  std::int64_t reported = 0;                 // pieces whose reports were all made
  PieceRun run;
  run.pieces = chunks;
  run.threads = parallel.threads;
  run.task = [&](std::int64_t c, int) {
    const std::int64_t first = c * chunk;
    const std::int64_t end = std::min(count, first + chunk);
    try {
      Piece(direction, setup, first, end, count, in, last_in, out,
            done[static_cast<std::size_t>(c)]);
    } catch (...) {
      for (std::int64_t low = failed.load(); c < low && !failed.compare_exchange_weak(low, c);) {
      }
      throw;
    }
    if (crc) {
      crcs[static_cast<std::size_t>(c)] =
          Crc32({out + 4 * first, 4 * static_cast<std::size_t>(end - first)});
    }
  };
  run.in_order = [&](std::int64_t c) {
    report_range(c * chunk, c * chunk + done[static_cast<std::size_t>(c)]);
    ++reported;
  };
  try {
    RunPieces(run);
  } catch (...) {
    // The blocks of the failing piece before its failing block are reported
    // too, as on one thread, unless a report failed first.
    const std::int64_t c = failed.load();
    if (c == reported && c < chunks) {
      report_range(c * chunk, c * chunk + done[static_cast<std::size_t>(c)]);
    }
    throw;
  }
  if (crc) {
    std::uint32_t whole = crcs[0];
    for (std::int64_t c = 1; c < chunks; ++c) {
      const std::int64_t n = std::min(count, (c + 1) * chunk) - c * chunk;
      whole = Crc32Combine(whole, crcs[static_cast<std::size_t>(c)], 4 * static_cast<std::uint64_t>(n));
    }
    *crc = whole;
  }
}

}  // namespace lumenwick::cipher::detail

#include "lumenwick/stream/stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "lumenwick/cipher/blocks.h"
#include "lumenwick/cipher/check_word.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/cpus/cpus.h"
#include "lumenwick/stream/file_io.h"
#include "rows_from_environment.h"

namespace lumenwick::stream {
namespace {

using cipher::Direction;

// A last piece shorter than this joins the ones before it (one, for pieces
// of 256 bytes and more), so the padding (at most 255 bytes cut off at the
// end) always lies in the last piece.
constexpr std::uint64_t kTailMin = 256;
constexpr std::size_t kMinChunk = std::size_t{64} << 10;
// Small enough that a piece stays in a core's cache between its read, its
// transform and CRC, and its write, with two threads per CPU: measured on 2
// CPUs, 256 KiB pieces took 0.8 times as long as 4 MiB ones; the same on 15.
constexpr std::size_t kMaxChunk = std::size_t{256} << 10;
// A large file goes through windows where the output has them: each piece
// read straight into the output's pages and transformed there, on every
// thread, with no buffer between and no write, so the pages of a file in
// memory are allocated and zeroed on every CPU rather than under the file's
// lock by one writer. Smaller files keep their buffers and few calls.
constexpr std::uint64_t kLargeFrom = std::uint64_t{8} << 20;
// Windows of 1 to 4 MiB, all of them in flight within the buffers' budget:
// measured on 4 and 6 CPUs, 4 MiB took 0.9 times as long as 1 MiB, 256 KiB
// 1.2 times.
constexpr std::size_t kMinWindow = std::size_t{1} << 20;
constexpr std::size_t kMaxWindow = std::size_t{4} << 20;
// A window is read, transformed and its CRC taken this much at a time,
// while the bytes are in the core's cache.
constexpr std::size_t kCacheStep = std::size_t{64} << 10;

// Pieces of `length` bytes: piece p starts at p * chunk; the last takes the rest.
struct Layout {
  std::uint64_t length = 0;
  std::uint64_t chunk = 0;
  std::int64_t pieces = 0;

  Layout(std::uint64_t len, std::uint64_t c) : length(len), chunk(c) {
    pieces = static_cast<std::int64_t>(std::max<std::uint64_t>(1, (len + c - 1) / c));
    while (pieces > 1 && len - static_cast<std::uint64_t>(pieces - 1) * c < kTailMin) --pieces;
  }
  std::uint64_t First(std::int64_t p) const { return static_cast<std::uint64_t>(p) * chunk; }
  std::uint64_t Size(std::int64_t p) const { return p == pieces - 1 ? length - First(p) : chunk; }
  bool Last(std::int64_t p) const { return p == pieces - 1; }
};

// Buffers of one size, made at the start; pages are touched only when used.
class Buffers {
 public:
  Buffers(std::size_t count, std::size_t size) {
    slots_.reserve(count);
    for (std::size_t k = 0; k < count; ++k) slots_.emplace_back(new std::uint8_t[size]);
  }
  std::uint8_t* operator[](std::size_t k) const { return slots_[k].get(); }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> slots_;
};

// What a piece hands to in_order. Ring-indexed: a piece is not started
// before in_order of the piece `ahead` places earlier has returned.
struct PieceState {
  std::uint32_t crc = 0;
  std::int64_t done = 0;  // blocks transformed, also before a failure
  std::exception_ptr error;
  std::uint8_t last_byte = 0;
  bool transformed = false;  // the buffer holds the piece's output
};

// One writer per output: with several threads the pieces reach a positional
// sink from the in-order step, one after another, so no worker waits on the
// file's lock for another's write. One thread (files side by side) writes
// where it works.
// A large file through windows needs no writer: each worker transforms its
// piece in the output's own pages.
bool OneWriter(const StreamOptions& o, bool sequential) { return sequential || o.threads != 1; }

std::uint32_t CrcOf(const std::uint8_t* p, std::size_t n) { return cipher::GetCRC({p, n}); }

bool Large(const StreamOptions& o, std::uint64_t length) {
  return length >= (o.large_from > 0 ? o.large_from : kLargeFrom);
}

// How a pass runs: its threads, its piece size and how many pieces are in flight.
struct PieceSchedule {
  int threads = 1;
  std::size_t chunk = kMaxChunk;
  std::int64_t ahead = 1;  // pieces in flight, and the ring's size
};

// Threads from the CPUs this process may use, and a chunk size that keeps
// all buffers within the budget: `per_worker` buffers for each thread and,
// for a sequential sink, one per piece in flight.
PieceSchedule SchedulePieces(const StreamOptions& o, std::uint64_t length, int per_worker,
                             bool sequential) {
  PieceSchedule schedule;
  // Twice the CPUs: a piece waits in its read and write about as long as it
  // computes (page cache copies, dirty-page throttling); measured on 2 CPUs,
  // 1.2 to 1.4 times faster than one thread per CPU, the same on 15.
  // On one CPU one thread: a second only takes turns with it.
  // The CPUs are asked only when the caller did not say (a call per small file otherwise).
  const int cpus = o.threads > 0 ? 0 : cpus::UsableCpus();
  schedule.threads = o.threads > 0 ? o.threads
                 : cpus == 1   ? 1
                               : std::min(cipher::kMaxWorkerThreads, 2 * cpus);
  const std::uint64_t most = std::max<std::uint64_t>(1, (length + kMinChunk - 1) / kMinChunk);
  schedule.threads = static_cast<int>(std::min<std::uint64_t>(schedule.threads, most));
  schedule.ahead = sequential ? 2 * schedule.threads : 4 * schedule.threads;
  if (o.chunk > 0) {
    schedule.chunk = o.chunk;
    return schedule;
  }
  // One thread over a large file: a piece, the pages it is read from and
  // those it is written to stay in the core's cache together. Measured on
  // 1 CPU, 1 GiB on tmpfs: 0.78 times as long as pieces of 256 KiB (32 KiB
  // as long as 64; 128 KiB as long as 256).
  if (schedule.threads == 1 && Large(o, length)) {
    schedule.chunk = kMinChunk;
    return schedule;
  }
  const std::size_t buffers =
      static_cast<std::size_t>(schedule.threads * per_worker + (sequential ? schedule.ahead : 0));
  std::size_t chunk = kStreamBufferBudget / std::max<std::size_t>(1, buffers);
  chunk = std::clamp(chunk / kMinChunk * kMinChunk, kMinChunk, kMaxChunk);
  schedule.chunk = chunk;
  return schedule;
}

// Windows into the output pay only where several threads allocate its
// pages side by side: one thread writes as fast through buffers, without
// the page faults of the mapping.
bool Parallel(const StreamOptions& o, std::uint64_t length) {
  return SchedulePieces(o, length, 1, false).threads > 1;
}

// One thread per CPU: a piece in a window waits on no buffer's read or
// write (measured the same as two per CPU), and each window in flight
// counts in the memory the process holds.
PieceSchedule WindowSchedule(const StreamOptions& o, std::uint64_t length) {
  PieceSchedule schedule = SchedulePieces(o, length, 1, false);
  if (o.threads == 0) {
    schedule.threads = std::min(schedule.threads, std::max(2, cpus::UsableCpus()));
    schedule.ahead = 4 * schedule.threads;
  }
  if (o.chunk > 0) return schedule;
  const std::size_t each = kStreamBufferBudget / static_cast<std::size_t>(schedule.threads);
  schedule.chunk = std::clamp(each / kMinWindow * kMinWindow, kMinWindow, kMaxWindow);
  return schedule;
}

// The blocks of the n bytes at file offset `at`, in place at `p`, adding to
// `done` also when a block fails.
void TransformStep(Direction direction, const cipher::BlockSetup& setup, std::uint64_t at,
                   std::size_t n, std::uint8_t* p, std::int64_t& done) {
  std::int64_t step_done = 0;
  try {
    cipher::TransformBlocks(direction, setup, static_cast<std::int64_t>(at / 4),
                            static_cast<std::int64_t>(n / 4), p, p, &step_done);
  } catch (...) {
    done += step_done;
    throw;
  }
  done += step_done;
}

// Encrypts the piece of `len` bytes at `off` in the window `out` and
// returns its CRC: each step read (and padded, at the end) just before its
// transform and CRC, while it is in the core's cache.
std::uint32_t EncryptInWindow(StreamSource& source, const cipher::BlockSetup& setup,
                              std::uint64_t off, std::size_t len, std::size_t plain_len, bool last,
                              std::uint8_t pad, std::uint8_t* out, std::int64_t& done) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < len; at += kCacheStep) {
    const std::size_t n = std::min(kCacheStep, len - at);
    const std::size_t plain = at < plain_len ? std::min(n, plain_len - at) : 0;
    source.ReadAt(off + at, out + at, plain);
    if (plain < n) std::memset(out + at + plain, 0, n - plain);
    if (last && at + n == len) out[len - 1] = pad;
    TransformStep(Direction::kEncrypt, setup, off + at, n, out + at, done);
    const std::uint32_t step = CrcOf(out + at, n);
    crc = at == 0 ? step : cipher::detail::Crc32Combine(crc, step, n);
  }
  return crc;
}

std::uint32_t Append(std::uint32_t crc, std::int64_t p, std::uint32_t piece, std::uint64_t n) {
  return p == 0 ? piece : cipher::detail::Crc32Combine(crc, piece, n);
}

// Lowest piece that failed so far; later pieces need not run.
class FirstFailure {
 public:
  void Note(std::int64_t p) {
    std::int64_t seen = first_.load();
    while (p < seen && !first_.compare_exchange_weak(seen, p)) {
    }
  }
  bool Before(std::int64_t p) const { return first_.load(std::memory_order_relaxed) < p; }

 private:
  std::atomic<std::int64_t> first_{INT64_MAX};
};

void ReportBlocks(const StreamOptions& o, std::uint64_t first_byte, std::int64_t done,
                  std::int64_t last) {
  if (!o.report || done == 0) return;
  o.report(static_cast<std::int64_t>(first_byte), done, last);
}

// Whether some block of this password can fail (or not decrypt back): a
// character code of 0 or below, or keys that are no words.
bool MayFail(const cipher::BlockSetup& s) {
  return !s.fast ||
         std::any_of(s.codes.begin(), s.codes.end(), [](std::int32_t a) { return a <= 0; });
}

// One pass of encryption over the source. `write` false: a dry run that only
// finds the failure, if any.
// `check_keys`, when given, lets a file of one piece written where it is
// worked on take its check word in the same write (one call less per small
// file); `check_written` then says so.
std::uint32_t EncryptPass(StreamSource& source, StreamSink& sink, const cipher::BlockSetup& setup,
                          std::uint64_t plain_length, const StreamOptions& o, bool verify,
                          bool write, const cipher::Keys* check_keys = nullptr,
                          bool* check_written = nullptr) {
  const std::uint64_t padded = setup.last_index + 1;
  const bool sequential = !sink.Positional();
  // A password whose blocks may not decrypt back keeps the buffers it
  // checks them in.
  const bool windows = write && !verify && !sequential && Large(o, padded) &&
                       Parallel(o, padded) && sink.SizeForWindows(padded + 4);
  const bool ordered = !windows && OneWriter(o, sequential);
  const PieceSchedule schedule = windows ? WindowSchedule(o, padded)
                                         : SchedulePieces(o, padded, verify ? 3 : 1, ordered && write);
  const Layout layout(padded, schedule.chunk);
  const std::size_t buffer_size = schedule.chunk + kTailMin;
  const std::size_t ring = static_cast<std::size_t>(schedule.ahead);
  Buffers own(static_cast<std::size_t>(schedule.threads) * (verify ? 3 : 1), buffer_size);
  std::unique_ptr<Buffers> pending;
  if (ordered && write) pending = std::make_unique<Buffers>(ring, buffer_size);
  std::vector<PieceState> states(ring);
  FirstFailure failure;
  std::atomic<bool> not_back{false};
  const auto pad = static_cast<std::uint8_t>(padded - plain_length);
  const std::int64_t last_start = static_cast<std::int64_t>(padded) - 4;
  std::uint32_t crc = 0;
  if (check_written) *check_written = false;
  const bool with_check = check_keys && check_written && write && layout.pieces == 1 &&
                          !sequential && layout.Size(0) + 4 <= buffer_size;

  cipher::PieceRun run;
  run.pieces = layout.pieces;
  run.threads = schedule.threads;
  run.max_ahead = schedule.ahead;
  run.task = [&](std::int64_t p, int w) {
    PieceState& st = states[static_cast<std::size_t>(p) % ring];
    st = PieceState{};
    if (failure.Before(p)) return;
    try {
      const std::uint64_t off = layout.First(p);
      const std::size_t len = static_cast<std::size_t>(layout.Size(p));
      const std::size_t base = static_cast<std::size_t>(w) * (verify ? 3 : 1);
      std::uint8_t* buf = pending ? (*pending)[static_cast<std::size_t>(p) % ring] : own[base];
      const std::size_t plain_len =
          off < plain_length
              ? static_cast<std::size_t>(std::min<std::uint64_t>(len, plain_length - off))
              : 0;
      if (windows) {
        if (auto out = sink.WindowAt(off, len)) {
          st.crc = EncryptInWindow(source, setup, off, len, plain_len, layout.Last(p), pad,
                                   out->data(), st.done);
          out->Check();
          st.transformed = true;
          return;
        }
      }
      source.ReadAt(off, buf, plain_len);
      if (layout.Last(p)) {
        std::memset(buf + plain_len, 0, len - plain_len);
        buf[len - 1] = pad;
      }
      if (verify) std::memcpy(own[base + 1], buf, len);
      const std::int64_t first_block = static_cast<std::int64_t>(off / 4);
      const std::int64_t count = static_cast<std::int64_t>(len / 4);
      cipher::TransformBlocks(Direction::kEncrypt, setup, first_block, count, buf, buf, &st.done);
      if (verify && !cipher::DecryptsBack(setup, first_block, count, buf, own[base + 1],
                                          own[base + 2], plain_length)) {
        not_back.store(true);  // reported at the end: a failure of a block comes first
      }
      if (write) {
        st.crc = CrcOf(buf, len);
        if (!ordered && with_check) {
          // The only piece: its CRC is the file's. A failure found after
          // the pass (the size changed, a block that would not decrypt
          // back) still fails the run, and the output is never published.
          const auto check = cipher::CheckWordBytes(st.crc, *check_keys);
          std::memcpy(buf + len, check.data(), check.size());
          sink.WriteAt(off, buf, len + check.size());
          *check_written = true;
        } else if (!ordered) {
          sink.WriteAt(off, buf, len);
        }
      }
      st.transformed = true;
    } catch (...) {
      st.error = std::current_exception();
      failure.Note(p);
    }
  };
  run.in_order = [&](std::int64_t p) {
    const PieceState& st = states[static_cast<std::size_t>(p) % ring];
    if (write) ReportBlocks(o, layout.First(p), st.done, last_start);
    if (st.error) std::rethrow_exception(st.error);
    if (!write) return;
    const std::uint64_t len = layout.Size(p);
    crc = Append(crc, p, st.crc, len);
    if (pending && st.transformed) {
      const std::uint8_t* out = (*pending)[static_cast<std::size_t>(p) % ring];
      if (sequential) {
        sink.Append(out, len);
      } else {
        sink.WriteAt(layout.First(p), out, len);
      }
    }
    if (o.phase) o.phase(Phase::kTransform, layout.First(p) + len, padded);
  };
  cipher::RunPieces(run);
  source.CheckSize();
  if (not_back.load()) throw cipher::VerifyError("the encrypted data would not decrypt back");
  return crc;
}

// The stored check word: the last four bytes.
std::array<std::uint8_t, 4> StoredCheck(StreamSource& source, std::uint64_t length) {
  std::array<std::uint8_t, 4> stored{};
  source.ReadAt(length, stored.data(), stored.size());
  return stored;
}

// The CRC of the ciphertext, in a pass of its own.
std::uint32_t CrcPass(StreamSource& source, std::uint64_t length, const StreamOptions& o) {
  const PieceSchedule schedule = SchedulePieces(o, length, 1, false);
  const Layout layout(length, schedule.chunk);
  const std::size_t ring = static_cast<std::size_t>(schedule.ahead);
  Buffers own(static_cast<std::size_t>(schedule.threads), schedule.chunk + kTailMin);
  std::vector<PieceState> states(ring);
  FirstFailure failure;
  std::uint32_t crc = 0;
  cipher::PieceRun run;
  run.pieces = layout.pieces;
  run.threads = schedule.threads;
  run.max_ahead = schedule.ahead;
  run.task = [&](std::int64_t p, int w) {
    PieceState& st = states[static_cast<std::size_t>(p) % ring];
    st = PieceState{};
    if (failure.Before(p)) return;
    try {
      const std::size_t len = static_cast<std::size_t>(layout.Size(p));
      std::uint8_t* buf = own[static_cast<std::size_t>(w)];
      source.ReadAt(layout.First(p), buf, len);
      st.crc = CrcOf(buf, len);
    } catch (...) {
      st.error = std::current_exception();
      failure.Note(p);
    }
  };
  run.in_order = [&](std::int64_t p) {
    const PieceState& st = states[static_cast<std::size_t>(p) % ring];
    if (st.error) std::rethrow_exception(st.error);
    crc = Append(crc, p, st.crc, layout.Size(p));
    if (o.phase) o.phase(Phase::kCheck, layout.First(p) + layout.Size(p), length);
  };
  cipher::RunPieces(run);
  return crc;
}

struct DecryptPassResult {
  std::uint32_t crc = 0;
  std::exception_ptr error;  // the first failing block's, with take_crc
  std::uint8_t last_byte = 0;
};

// Decrypts the ciphertext into the sink. With `take_crc` (one pass) the CRC
// is taken on the way, and a failing block does not end the pass: whether
// it counts depends on the check word, known only at the end. A sequential
// sink gets the plain data without its padding.
DecryptPassResult DecryptPass(StreamSource& source, StreamSink& sink,
                              const cipher::BlockSetup& setup, const StreamOptions& o,
                              bool take_crc) {
  const std::uint64_t length = setup.last_index + 1;
  const std::uint64_t whole = 4 * static_cast<std::uint64_t>(setup.blocks());
  const bool sequential = !sink.Positional();
  const bool windows = !sequential && Large(o, length) && Parallel(o, length) &&
                       sink.SizeForWindows(length);
  const bool ordered = !windows && OneWriter(o, sequential);
  const PieceSchedule schedule =
      windows ? WindowSchedule(o, length) : SchedulePieces(o, length, 1, ordered);
  const Layout layout(length, schedule.chunk);
  const std::size_t ring = static_cast<std::size_t>(schedule.ahead);
  const std::size_t buffer_size = schedule.chunk + kTailMin;
  Buffers own(ordered ? ring : static_cast<std::size_t>(schedule.threads), buffer_size);
  std::vector<PieceState> states(ring);
  FirstFailure failure;        // reading: ends the pass
  FirstFailure block_failure;  // a block: later pieces are only read for the CRC
  DecryptPassResult result;
  bool failed = false;
  const std::int64_t last_start = static_cast<std::int64_t>(length) - 4;

  // The piece of `len` bytes at `off` in the window `out`, read there, its
  // CRC taken step by step just before the step's transform, with the same
  // failures as through a buffer.
  auto DecryptInWindow = [&](std::int64_t p, std::uint64_t off, std::size_t len,
                             std::uint8_t* out) {
    PieceState& st = states[static_cast<std::size_t>(p) % ring];
    bool blocks = !block_failure.Before(p);
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < len && (blocks || take_crc); at += kCacheStep) {
      const std::size_t n = std::min(kCacheStep, len - at);
      try {
        source.ReadAt(off + at, out + at, n);
      } catch (...) {
        st.error = std::current_exception();
        failure.Note(p);
        return;
      }
      if (take_crc) {
        const std::uint32_t step = CrcOf(out + at, n);
        crc = at == 0 ? step : cipher::detail::Crc32Combine(crc, step, n);
      }
      const std::uint64_t begin = off + at;
      const std::uint64_t end = std::min<std::uint64_t>(begin + n, whole);
      if (!blocks || end <= begin) continue;
      try {
        TransformStep(Direction::kDecrypt, setup, begin, static_cast<std::size_t>(end - begin),
                      out + at, st.done);
      } catch (...) {
        st.error = std::current_exception();
        if (!take_crc) {
          failure.Note(p);
          return;
        }
        block_failure.Note(p);
        blocks = false;
      }
    }
    st.crc = crc;
    if (!blocks) return;
    // Bytes after the last whole block are no block's output: zero.
    if (off + len > whole) std::memset(out + (whole - off), 0, off + len - whole);
    if (layout.Last(p)) st.last_byte = out[len - 1];
    st.transformed = true;
  };

  cipher::PieceRun run;
  run.pieces = layout.pieces;
  run.threads = schedule.threads;
  run.max_ahead = schedule.ahead;
  run.task = [&](std::int64_t p, int w) {
    PieceState& st = states[static_cast<std::size_t>(p) % ring];
    st = PieceState{};
    if (failure.Before(p)) return;
    const std::uint64_t off = layout.First(p);
    const std::size_t len = static_cast<std::size_t>(layout.Size(p));
    std::uint8_t* buf =
        own[ordered ? static_cast<std::size_t>(p) % ring : static_cast<std::size_t>(w)];
    std::unique_ptr<MappedBytes> window;
    try {
      if (windows) window = sink.WindowAt(off, len);
    } catch (...) {
      st.error = std::current_exception();
      failure.Note(p);
      return;
    }
    if (window) {
      DecryptInWindow(p, off, len, window->data());
      try {
        window->Check();
      } catch (...) {
        st.error = std::current_exception();
        st.transformed = false;
        failure.Note(p);
      }
      return;
    }
    try {
      source.ReadAt(off, buf, len);
    } catch (...) {
      st.error = std::current_exception();
      failure.Note(p);
      return;
    }
    if (take_crc) st.crc = CrcOf(buf, len);
    if (block_failure.Before(p)) return;
    try {
      const std::uint64_t blocks_end = std::min<std::uint64_t>(off + len, whole);
      const std::int64_t count =
          blocks_end > off ? static_cast<std::int64_t>((blocks_end - off) / 4) : 0;
      cipher::TransformBlocks(Direction::kDecrypt, setup, static_cast<std::int64_t>(off / 4), count,
                              buf, buf, &st.done);
      // Bytes after the last whole block are no block's output: zero.
      if (off + len > whole) std::memset(buf + (blocks_end - off), 0, off + len - blocks_end);
      if (layout.Last(p)) st.last_byte = buf[len - 1];
      if (!ordered) sink.WriteAt(off, buf, len);
      st.transformed = true;
    } catch (...) {
      if (!take_crc) {
        st.error = std::current_exception();
        failure.Note(p);
        return;
      }
      st.error = std::current_exception();
      block_failure.Note(p);
    }
  };
  run.in_order = [&](std::int64_t p) {
    PieceState& st = states[static_cast<std::size_t>(p) % ring];
    const std::uint64_t len = layout.Size(p);
    if (!failed) ReportBlocks(o, layout.First(p), st.done, last_start);
    if (st.error && (!take_crc || failure.Before(p + 1))) std::rethrow_exception(st.error);
    if (take_crc) result.crc = Append(result.crc, p, st.crc, len);
    if (st.error && !failed) {
      failed = true;
      result.error = st.error;
    }
    if (layout.Last(p)) result.last_byte = st.last_byte;
    if (sequential) {
      std::uint64_t keep = len;
      if (layout.Last(p)) {
        if (st.last_byte >= length) throw cipher::FormatError("pad count leaves no plain data");
        keep = len - st.last_byte;
      }
      sink.Append(own[static_cast<std::size_t>(p) % ring], keep);
    } else if (ordered && st.transformed) {
      sink.WriteAt(layout.First(p), own[static_cast<std::size_t>(p) % ring], len);
    }
    if (o.phase) o.phase(Phase::kTransform, layout.First(p) + len, length);
  };
  cipher::RunPieces(run);
  return result;
}

// Takes the bytes of a trial run and keeps none.
class Discard : public StreamSink {
 public:
  bool Positional() const override { return true; }
};

void RequireCiphertext(std::uint64_t size) {
  if (size <= 4) throw cipher::FormatError("no ciphertext");
}

// Pieces in memory, never moved once read.
class HeldPieces : public StreamSource {
 public:
  explicit HeldPieces(std::vector<std::vector<std::uint8_t>> pieces) : pieces_(std::move(pieces)) {
    for (const auto& p : pieces_) {
      starts_.push_back(size_);
      size_ += p.size();
    }
  }
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override {
    if (offset > size_ || size_ - offset < n) {
      throw FileError("cannot read the input: too short", 0);
    }
    auto k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                      starts_.begin() - 1);
    while (n > 0) {
      const std::uint64_t at = offset - starts_[k];
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, pieces_[k].size() - at));
      std::memcpy(into, pieces_[k].data() + at, take);
      into += take;
      offset += take;
      n -= take;
      ++k;
    }
  }

 private:
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<StreamSource> HeldSource(std::vector<std::vector<std::uint8_t>> pieces) {
  return std::make_unique<HeldPieces>(std::move(pieces));
}

std::uint64_t EncryptStream(StreamSource& source, StreamSink& sink, std::u16string_view password,
                            const cipher::Keys& keys, const StreamOptions& options) {
  RowsFromEnvironment();
  const std::uint64_t length = source.Size();
  if (length == 0) throw cipher::FormatError("empty plain data");
  const std::uint64_t padded = cipher::PaddedLength(length);
  const cipher::BlockSetup setup(password, keys, padded, options.path);
  const bool verify = cipher::detail::HasNegativeCode(password);
  // What reaches a sequential sink cannot be taken back: a password whose
  // blocks can fail is tried in full first.
  if (!sink.Positional() && MayFail(setup)) {
    StreamOptions dry;
    dry.threads = options.threads;
    dry.chunk = options.chunk;
    EncryptPass(source, sink, setup, length, dry, verify, false);
  }
  bool check_written = false;
  const std::uint32_t crc =
      EncryptPass(source, sink, setup, length, options, verify, true, &keys, &check_written);
  if (check_written) return padded + 4;
  const auto check = cipher::CheckWordBytes(crc, keys);
  if (sink.Positional()) {
    sink.WriteAt(padded, check.data(), check.size());
  } else {
    sink.Append(check.data(), check.size());
  }
  return padded + 4;
}

DecryptStreamResult DecryptStream(StreamSource& source, StreamSink& sink,
                                  std::u16string_view password, const cipher::Keys& keys,
                                  const StreamOptions& options) {
  RowsFromEnvironment();
  DecryptStreamResult result;
  const std::uint64_t size = source.Size();
  RequireCiphertext(size);
  // Refused or not, a transform without a password has no first character.
  if (password.empty()) throw cipher::FormatError("empty password");
  const std::uint64_t length = size - 4;
  const auto stored = StoredCheck(source, length);
  const bool one_pass = options.decrypt == DecryptMode::kOnePass && sink.Positional();
  DecryptPassResult pass;
  if (one_pass) {
    const cipher::BlockSetup setup(password, keys, length, options.path);
    pass = DecryptPass(source, sink, setup, options, true);
    source.CheckSize();
    if (!cipher::CheckWordMatches(pass.crc, stored.data(), keys)) return result;
    if (pass.error) std::rethrow_exception(pass.error);
  } else {
    const std::uint32_t crc = CrcPass(source, length, options);
    if (!cipher::CheckWordMatches(crc, stored.data(), keys)) return result;
    const cipher::BlockSetup setup(password, keys, length, options.path);
    // A failing decryption writes nothing, and what reaches a sequential
    // sink cannot be taken back: a password whose blocks can fail is tried
    // in full first, as for encryption.
    if (!sink.Positional() && MayFail(setup)) {
      StreamOptions dry;
      dry.threads = options.threads;
      dry.chunk = options.chunk;
      Discard nothing;
      DecryptPass(source, nothing, setup, dry, false);
    }
    pass = DecryptPass(source, sink, setup, options, false);
    source.CheckSize();
  }
  const std::uint64_t pad = pass.last_byte;
  if (pad >= length) throw cipher::FormatError("pad count leaves no plain data");
  if (sink.Positional()) sink.Truncate(length - pad);
  result.status = cipher::DecryptStatus::kOk;
  result.size = length - pad;
  return result;
}

bool CheckStream(StreamSource& source, const cipher::Keys& keys, const StreamOptions& options) {
  RowsFromEnvironment();
  const std::uint64_t size = source.Size();
  RequireCiphertext(size);
  const auto stored = StoredCheck(source, size - 4);
  return cipher::CheckWordMatches(CrcPass(source, size - 4, options), stored.data(), keys);
}

}  // namespace lumenwick::stream

#pragma once
// The one place that starts threads: a job cut into numbered pieces, each
// handed out once to whichever thread asks first. It asks the system
// nothing: the caller says how many threads (lumenwick/cpus/cpus.h counts
// the CPUs it may use).
#include <cstdint>
#include <functional>

namespace lumenwick::cipher {

// The most threads a caller sizing a job by its CPUs gives it: beyond this,
// memory bandwidth, not cores, bounds every job here.
inline constexpr int kMaxWorkerThreads = 16;

struct PieceRun {
  // pieces 0 .. pieces-1
  std::int64_t pieces = 0;
  // At most this many threads, the caller's included; below 1 counts as 1. A caller that
  // sizes per-thread buffers passes the count it sized them by.
  int threads = 1;
  // > 0: piece p is not started before in_order(p - max_ahead) has returned.
  std::int64_t max_ahead = 0;
  // Runs once per piece on some thread; `worker` in [0, threads) is stable per thread (index
  // per-thread buffers with it).
  std::function<void(std::int64_t piece, int worker)> task;
  // Optional: called on the caller's thread once per finished piece, in increasing piece order.
  std::function<void(std::int64_t piece)> in_order;
};

// Every piece runs exactly once; a thread that cannot be started is simply absent and the
// threads that exist (at least the caller) do its pieces. After a task or in_order throws, no
// new piece starts, running ones finish, and the exception of the lowest failing piece is
// rethrown on the caller's thread after in_order has been called for every piece before it.
// The caller's thread is worker 0 and takes pieces too.
void RunPieces(const PieceRun& run);

// Runs `work` on a thread of its own while the caller's thread calls
// `wait_step` until the work has ended; `wake`, when given, is called on the
// work's thread as it ends, so that a blocking `wait_step` returns. A thread
// that cannot be started is absent: the caller runs `work` itself (and
// `wait_step` not at all). An exception of `work` is rethrown on the caller's
// thread. For a window that keeps its events flowing while a run works.
void RunBeside(const std::function<void()>& work, const std::function<void()>& wait_step,
               const std::function<void()>& wake = {});

namespace detail {

// What a failed thread start throws under the test seam.
enum class StartFailure { kSystemError, kBadAlloc, kOther };

// Test seam: after `n` more successful thread starts, every start fails (n < 0: never).
void FailThreadStartsAfterForTesting(int n);
// Test seam: in every job, after `n` successful thread starts the rest fail
// (n < 0: never), so each job of a run meets the failure at the same point.
void FailThreadStartsInEachJobAfterForTesting(int n);
// The kind of failure the seam throws (default: kSystemError, as the library does).
void SetThreadStartFailureForTesting(StartFailure kind);
// Thread starts that succeeded since the process began (the seam's view), for tests.
std::int64_t ThreadsStartedForTesting();

}  // namespace detail
}  // namespace lumenwick::cipher

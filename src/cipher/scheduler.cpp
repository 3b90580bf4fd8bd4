#include "lumenwick/cipher/scheduler.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace lumenwick::cipher {
namespace {

std::atomic<int> g_starts_left{-1};     // the seam: successful starts before all fail
std::atomic<int> g_starts_per_job{-1};  // the same, counted afresh in every job
std::atomic<int> g_failure_kind{static_cast<int>(detail::StartFailure::kSystemError)};
std::atomic<std::int64_t> g_started{0};

[[noreturn]] void FailStart() {
  switch (static_cast<detail::StartFailure>(g_failure_kind.load())) {
    case detail::StartFailure::kBadAlloc:
      throw std::bad_alloc();
    case detail::StartFailure::kOther:
      throw 0;  // not even a std::exception
    default:
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread start refused for a test");
  }
}

// Throws what a failed start would throw when the seam says so; `in_job` is
// the number of threads this job has started.
void SeamBeforeStart(int in_job) {
  const int per_job = g_starts_per_job.load();
  if (per_job >= 0 && in_job >= per_job) FailStart();
  int left = g_starts_left.load();
  while (left >= 0) {
    if (left == 0) FailStart();
    if (g_starts_left.compare_exchange_weak(left, left - 1)) return;
  }
}

// One job's shared state, guarded by `mutex`. Pieces are handed out in
// increasing order, so every piece below one that was handed out has been
// handed out too and will finish.
struct Job {
  explicit Job(const PieceRun& r) : run(r), finished(static_cast<std::size_t>(r.pieces), 0) {}

  const PieceRun& run;
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t next = 0;     // the first piece not handed out yet
  std::int64_t ordered = 0;  // pieces below this have finished and passed in_order
  std::vector<char> finished;
  bool stop = false;                 // no new piece starts
  std::int64_t failed = run.pieces;  // the lowest failing piece so far
  std::exception_ptr error;          // and its exception

  bool CanTake() const {
    return !stop && next < run.pieces && (run.max_ahead <= 0 || next - ordered < run.max_ahead);
  }
  bool NothingLeft() const { return stop || next >= run.pieces; }

  void Fail(std::int64_t piece, std::exception_ptr e) {
    stop = true;
    if (piece < failed) {
      failed = piece;
      error = std::move(e);
    }
  }

  // Takes the next piece and runs it unlocked; `lock` holds `mutex`.
  void RunNext(std::unique_lock<std::mutex>& lock, int worker) {
    const std::int64_t piece = next++;
    lock.unlock();
    std::exception_ptr e;
    try {
      run.task(piece, worker);
    } catch (...) {
      e = std::current_exception();
    }
    lock.lock();
    finished[static_cast<std::size_t>(piece)] = 1;
    if (e) Fail(piece, std::move(e));
    changed.notify_all();
  }
};

void Work(Job& job, int worker) {
  std::unique_lock lock(job.mutex);
  for (;;) {
    job.changed.wait(lock, [&] { return job.CanTake() || job.NothingLeft(); });
    if (!job.CanTake()) return;
    job.RunNext(lock, worker);
  }
}

// Stops the job and joins its threads however the caller's part ends.
struct Pool {
  Job& job;
  std::vector<std::thread> threads;
  ~Pool() {
    {
      const std::lock_guard lock(job.mutex);
      job.stop = true;
    }
    job.changed.notify_all();
    for (auto& t : threads) t.join();
  }
};

}  // namespace

void RunPieces(const PieceRun& run) {
  if (run.pieces <= 0) return;
  Job job(run);
  const std::int64_t wanted = std::min<std::int64_t>(std::max(run.threads, 1), run.pieces);
  {
    Pool pool{job, {}};
    try {
      // Reserved first, so that only the start of a thread can fail below.
      pool.threads.reserve(static_cast<std::size_t>(wanted - 1));
      for (int w = 1; w < wanted; ++w) {
        SeamBeforeStart(w - 1);
        pool.threads.emplace_back(Work, std::ref(job), w);
        ++g_started;
      }
    } catch (...) {
      // A thread that cannot start is simply absent: the others, and this
      // thread, take its pieces.
    }

    std::unique_lock lock(job.mutex);
    for (;;) {
      const std::int64_t p = job.ordered;
      if (p < job.failed && p < run.pieces && job.finished[static_cast<std::size_t>(p)]) {
        if (run.in_order) {
          std::exception_ptr e;
          lock.unlock();
          try {
            run.in_order(p);
          } catch (...) {
            e = std::current_exception();
          }
          lock.lock();
          if (e) {
            job.Fail(p, std::move(e));
            break;
          }
        }
        ++job.ordered;
        job.changed.notify_all();  // room ahead for max_ahead
        continue;
      }
      // Done, or every piece before the lowest failure has passed in_order
      // (no lower piece can fail any more).
      if (p == run.pieces || p == job.failed) break;
      if (job.CanTake()) {
        job.RunNext(lock, 0);
      } else {
        job.changed.wait(lock);
      }
    }
    job.stop = true;
  }  // joined: running pieces have finished
  if (job.error) std::rethrow_exception(job.error);
}

void RunBeside(const std::function<void()>& work, const std::function<void()>& wait_step,
               const std::function<void()>& wake) {
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  const auto body = [&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    finished.store(true, std::memory_order_release);
    if (wake) wake();
  };
  std::thread thread;
  try {
    SeamBeforeStart(0);
    thread = std::thread(body);
    ++g_started;
  } catch (...) {
    // No thread: the work has not begun, so the caller does it.
  }
  if (thread.joinable()) {
    while (!finished.load(std::memory_order_acquire)) wait_step();
    thread.join();
  } else {
    body();
  }
  if (error) std::rethrow_exception(error);
}

namespace detail {

void FailThreadStartsAfterForTesting(int n) { g_starts_left.store(n < 0 ? -1 : n); }

void FailThreadStartsInEachJobAfterForTesting(int n) { g_starts_per_job.store(n < 0 ? -1 : n); }

void SetThreadStartFailureForTesting(StartFailure kind) {
  g_failure_kind.store(static_cast<int>(kind));
}

std::int64_t ThreadsStartedForTesting() { return g_started.load(); }

}  // namespace detail
}  // namespace lumenwick::cipher

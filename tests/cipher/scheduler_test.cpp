#include "lumenwick/cipher/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace lumenwick::cipher {
namespace {

using detail::StartFailure;

class Scheduler : public ::testing::Test {
 protected:
  void TearDown() override {
    detail::FailThreadStartsAfterForTesting(-1);
    detail::SetThreadStartFailureForTesting(StartFailure::kSystemError);
  }
};

struct PieceError : std::runtime_error {
  explicit PieceError(std::int64_t p) : std::runtime_error("piece"), piece(p) {}
  std::int64_t piece;
};

// Every piece once, in_order in piece order on the caller's thread, worker
// indices in range and stable, max_ahead kept: whatever number of thread
// starts fails, and however they fail.
TEST_F(Scheduler, EachPieceRunsExactlyOnceWhateverStartsFail) {
  struct Case {
    int fail_after;
    StartFailure kind;
    int threads;
    std::int64_t max_ahead;
    bool in_order;
  };
  const Case cases[] = {
      {-1, StartFailure::kSystemError, 4, 0, true}, {0, StartFailure::kSystemError, 4, 0, true},
      {1, StartFailure::kBadAlloc, 4, 0, true},     {3, StartFailure::kOther, 8, 0, false},
      {2, StartFailure::kSystemError, 8, 2, true},  {0, StartFailure::kBadAlloc, 3, 1, true},
      {5, StartFailure::kOther, 6, 3, true},        {1, StartFailure::kSystemError, 16, 0, false},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fail after " << c.fail_after << ", threads " << c.threads
                                      << ", ahead " << c.max_ahead);
    detail::FailThreadStartsAfterForTesting(c.fail_after);
    detail::SetThreadStartFailureForTesting(c.kind);
    const std::int64_t before = detail::ThreadsStartedForTesting();
    constexpr std::int64_t kPieces = 500;
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[kPieces]);
    for (std::int64_t p = 0; p < kPieces; ++p) runs[p] = 0;
    std::atomic<std::int64_t> ordered{0};  // in_order calls that have returned
    std::atomic<bool> ahead_broken{false}, worker_out_of_range{false}, worker_moved{false};
    std::mutex seen_mutex;
    std::vector<std::thread::id> worker_thread(static_cast<std::size_t>(c.threads));
    std::vector<std::int64_t> order;

    PieceRun run;
    run.pieces = kPieces;
    run.threads = c.threads;
    run.max_ahead = c.max_ahead;
    run.task = [&](std::int64_t p, int w) {
      if (c.max_ahead > 0 && ordered.load() < p - c.max_ahead + 1) ahead_broken = true;
      if (w < 0 || w >= c.threads) {
        worker_out_of_range = true;
      } else {
        const std::lock_guard lock(seen_mutex);
        auto& id = worker_thread[static_cast<std::size_t>(w)];
        if (id == std::thread::id{}) id = std::this_thread::get_id();
        if (id != std::this_thread::get_id()) worker_moved = true;
      }
      ++runs[p];
    };
    if (c.in_order) {
      run.in_order = [&](std::int64_t p) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(runs[p].load(), 1);
        order.push_back(p);
        ++ordered;
      };
    }
    RunPieces(run);

    for (std::int64_t p = 0; p < kPieces; ++p) ASSERT_EQ(runs[p].load(), 1) << "piece " << p;
    if (c.in_order) {
      ASSERT_EQ(order.size(), static_cast<std::size_t>(kPieces));
      for (std::int64_t p = 0; p < kPieces; ++p) ASSERT_EQ(order[p], p);
    }
    EXPECT_FALSE(ahead_broken);
    EXPECT_FALSE(worker_out_of_range);
    EXPECT_FALSE(worker_moved);
    const std::int64_t started = detail::ThreadsStartedForTesting() - before;
    EXPECT_EQ(started, c.fail_after < 0 ? c.threads - 1 : std::min(c.fail_after, c.threads - 1));
    if (c.fail_after == 0) {
      EXPECT_EQ(worker_thread[0], caller);  // the caller did it all
    }
  }
}

// A failing piece's own exception reaches the caller after in_order of every
// piece before it and of none after; with max_ahead 1 (or one thread) no
// piece after it even starts. Of two failing pieces the lower one's wins.
TEST_F(Scheduler, ExceptionOfTheLowestFailingPieceReachesTheCaller) {
  struct Case {
    int threads;
    std::int64_t max_ahead;
    int fail_after;
    std::int64_t fail_task;      // -1: none
    std::int64_t fail_in_order;  // -1: none
    std::int64_t fail_task2;     // a second failing piece above the first, -1: none
  };
  const Case cases[] = {
      {1, 0, -1, 7, -1, -1}, {4, 1, -1, 7, -1, -1}, {4, 1, 1, 0, -1, -1}, {8, 1, 2, -1, 9, -1},
      {1, 0, -1, -1, 0, -1}, {6, 0, -1, 3, -1, 40}, {6, 0, 0, 40, -1, 3}, {6, 1, 3, 12, 12, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "threads " << c.threads << ", ahead " << c.max_ahead << ", task " << c.fail_task
                 << ", in_order " << c.fail_in_order << ", second " << c.fail_task2);
    detail::FailThreadStartsAfterForTesting(c.fail_after);
    constexpr std::int64_t kPieces = 100;
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[kPieces]);
    for (std::int64_t p = 0; p < kPieces; ++p) runs[p] = 0;
    std::vector<std::int64_t> order;
    PieceRun run;
    run.pieces = kPieces;
    run.threads = c.threads;
    run.max_ahead = c.max_ahead;
    run.task = [&](std::int64_t p, int) {
      ++runs[p];
      if (p == c.fail_task || p == c.fail_task2) throw PieceError(p);
    };
    run.in_order = [&](std::int64_t p) {
      order.push_back(p);
      if (p == c.fail_in_order) throw std::out_of_range("in order");
    };
    std::int64_t lowest = kPieces;
    for (std::int64_t f : {c.fail_task, c.fail_in_order, c.fail_task2}) {
      if (f >= 0) lowest = std::min(lowest, f);
    }
    const bool task_wins = lowest == c.fail_task || lowest == c.fail_task2;
    std::int64_t thrown = -2;
    try {
      RunPieces(run);
      thrown = -1;
    } catch (const PieceError& e) {
      thrown = e.piece;
    } catch (const std::out_of_range&) {
      thrown = kPieces;
    }
    EXPECT_EQ(thrown, task_wins ? lowest : kPieces);
    // in_order for exactly the pieces before the failure (and the failing one
    // itself when in_order is what threw).
    const std::int64_t reported = task_wins ? lowest : lowest + 1;
    ASSERT_EQ(order.size(), static_cast<std::size_t>(reported));
    for (std::int64_t p = 0; p < reported; ++p) EXPECT_EQ(order[p], p);
    for (std::int64_t p = 0; p < kPieces; ++p) {
      EXPECT_LE(runs[p].load(), 1) << p;
      if (p <= lowest) {
        EXPECT_EQ(runs[p].load(), 1) << p;
      } else if (c.max_ahead == 1 || c.threads == 1) {
        EXPECT_EQ(runs[p].load(), 0) << p;  // nothing after the failure started
      }
    }
  }
}

TEST_F(Scheduler, NoPiecesAndOnePiece) {
  int runs = 0;
  PieceRun run;
  run.task = [&](std::int64_t, int w) {
    EXPECT_EQ(w, 0);
    ++runs;
  };
  RunPieces(run);
  EXPECT_EQ(runs, 0);
  run.pieces = 1;
  run.threads = 8;
  const std::int64_t before = detail::ThreadsStartedForTesting();
  RunPieces(run);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(detail::ThreadsStartedForTesting(), before);  // no thread for one piece
}

// The caller gives the count; below 1 the caller's thread runs every piece.
TEST_F(Scheduler, ACountBelowOneRunsOnTheCallerAlone) {
  for (int threads : {0, -3}) {
    const std::int64_t before = detail::ThreadsStartedForTesting();
    std::vector<int> workers;
    PieceRun run;
    run.pieces = 6;
    run.threads = threads;
    run.task = [&](std::int64_t, int w) { workers.push_back(w); };
    RunPieces(run);
    EXPECT_EQ(workers, std::vector<int>(6, 0));
    EXPECT_EQ(detail::ThreadsStartedForTesting(), before);
  }
}

// The work runs once, beside the caller while a thread can be had and on the
// caller otherwise; the caller waits until it has ended, and its exception
// comes back.
TEST_F(Scheduler, RunBesideRunsTheWorkOnceAndWaitsForIt) {
  struct Case {
    bool starts_fail;
    StartFailure kind;
    bool work_throws;
  };
  const Case cases[] = {
      {false, StartFailure::kSystemError, false}, {false, StartFailure::kSystemError, true},
      {true, StartFailure::kSystemError, false},  {true, StartFailure::kBadAlloc, false},
      {true, StartFailure::kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "starts fail " << c.starts_fail << ", kind "
                                      << static_cast<int>(c.kind) << ", throws " << c.work_throws);
    detail::SetThreadStartFailureForTesting(c.kind);
    detail::FailThreadStartsAfterForTesting(c.starts_fail ? 0 : -1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> runs{0};
    std::atomic<bool> ended{false};
    std::thread::id ran_on;
    const auto work = [&] {
      ran_on = std::this_thread::get_id();
      ++runs;
      // Long enough that a caller which did not wait would be seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = true;
      if (c.work_throws) throw PieceError(7);
    };
    const auto wait_step = [] { std::this_thread::yield(); };
    bool caught = false;
    try {
      RunBeside(work, wait_step);
    } catch (const PieceError& e) {
      caught = e.piece == 7;
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(caught, c.work_throws);
    EXPECT_EQ(ran_on == caller, c.starts_fail);
  }
}

}  // namespace
}  // namespace lumenwick::cipher

/*
 * Blocks the three ending signals in the calling thread while an EndingHeld lives, so that they
 * stay pending. The destructor restores the earlier mask, which delivers what is pending unless
 * Published() had it discarded first.
 */
#include <signal.h>
#include <time.h>

#include <cstring>

#include "lumenwick/cli/ending.h"

namespace lumenwick::cli {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

static_assert(sizeof(sigset_t) <= 128, "EndingHeld keeps the saved mask");

}  // namespace

EndingHeld::EndingHeld() {
  const sigset_t set = EndingSet();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &set, &saved);
  std::memcpy(saved_, &saved, sizeof saved);
}

EndingHeld::~EndingHeld() {
  if (published_) {
    // Taken off the queue here, so that unblocking delivers nothing.
    const sigset_t set = EndingSet();
    // A zero timeout only polls: if the signal is gone since sigpending, the call fails and the
    // loop ends instead of waiting.
    const struct timespec now = {0, 0};
    sigset_t pending;
    while (::sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) == 1 ||
                                           sigismember(&pending, SIGTERM) == 1 ||
                                           sigismember(&pending, SIGHUP) == 1)) {
      if (::sigtimedwait(&set, nullptr, &now) < 0) break;
    }
  }
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace lumenwick::cli

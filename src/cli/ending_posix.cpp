#include <signal.h>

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
    // The run is done: from here to the exit no ending signal may turn it
    // into a failure. Ignoring them drops the ones waiting too; the actions
    // found at the start (the write's cleanup handler is already gone by
    // now) would end the program with the signal's status.
    for (int sig : kEndingSignals) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(sig, &ignore, nullptr);
    }
  }
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace lumenwick::cli

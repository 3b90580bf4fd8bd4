#pragma once
// What the ending signals (SIGINT, SIGTERM, SIGHUP) do while an output is
// written: its hidden temporary name is removed before they end the program,
// and they wait while a step must not be cut in two.
#include <signal.h>

#include <string>

namespace lumenwick::stream::publishing {

// Installed for one write. An ignored SIGHUP (nohup) stays ignored; a plain
// handler of the program's own runs after the removal. One write at a time
// holds the guard; a write on another thread meanwhile goes without.
class CleanupOnSignal {
 public:
  CleanupOnSignal();
  CleanupOnSignal(const CleanupOnSignal&) = delete;
  CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;
  ~CleanupOnSignal();

  // `name` in `dir` is to be removed from now on. Called just before the
  // name is created: a random name nobody else holds, so removing it when
  // its creation did not happen yet does no harm.
  void Arm(int dir, const std::string& name);
  // The name is gone (renamed, or removed).
  void Forget();

 private:
  bool owner_ = false;
};

// SIGINT, SIGTERM and SIGHUP wait while a step must not be cut in two.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
  ~EndingSignalsBlocked();

 private:
  sigset_t saved_;
};

}  // namespace lumenwick::stream::publishing

// Removing a named temporary file when a signal ends the program.
//
// SIGINT, SIGTERM and SIGHUP would end the program with the hidden temporary
// file left behind. While a write holds a name, their handler removes it and
// then ends the program as the signal would have. The handler may only use
// what is prepared beforehand: the folder's descriptor and the name, in
// static storage.
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "ending_cleanup.h"

namespace lumenwick::stream::publishing {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kEndingCount = 3;

std::atomic<int> g_pending_dir{-1};  // -1: no name to remove
char g_pending_name[NAME_MAX + 1];
std::atomic<bool> g_guard_taken{false};
struct sigaction g_previous[kEndingCount];
bool g_installed[kEndingCount];

extern "C" void RemovePendingAndReraise(int sig) {
  const int dir = g_pending_dir.load();
  if (dir >= 0) ::unlinkat(dir, g_pending_name, 0);
  // The signal stays blocked until the handler returns; then the action
  // found before this one takes it: the default ends the program with the
  // signal's usual status, a handler of the program's own (the command
  // line's progress bar erasing its line) runs and ends it so.
  for (int k = 0; k < kEndingCount; ++k) {
    if (kEndingSignals[k] == sig) ::sigaction(sig, &g_previous[k], nullptr);
  }
  ::raise(sig);
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

}  // namespace

CleanupOnSignal::CleanupOnSignal() {
  if (g_guard_taken.exchange(true)) return;
  owner_ = true;
  struct sigaction act = {};
  act.sa_handler = RemovePendingAndReraise;
  sigemptyset(&act.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&act.sa_mask, sig);
  act.sa_flags = SA_RESTART;
  for (int k = 0; k < kEndingCount; ++k) {
    g_installed[k] = false;
    struct sigaction now;
    if (::sigaction(kEndingSignals[k], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) || now.sa_handler == SIG_IGN) continue;
    g_installed[k] = ::sigaction(kEndingSignals[k], &act, &g_previous[k]) == 0;
  }
}

CleanupOnSignal::~CleanupOnSignal() {
  if (!owner_) return;
  Forget();
  for (int k = 0; k < kEndingCount; ++k) {
    if (g_installed[k]) ::sigaction(kEndingSignals[k], &g_previous[k], nullptr);
  }
  g_guard_taken.store(false);
}

void CleanupOnSignal::Arm(int dir, const std::string& name) {
  if (!owner_ || name.size() > NAME_MAX) return;
  g_pending_dir.store(-1);
  std::memcpy(g_pending_name, name.c_str(), name.size() + 1);
  g_pending_dir.store(dir);
}

void CleanupOnSignal::Forget() {
  if (owner_) g_pending_dir.store(-1);
}

EndingSignalsBlocked::EndingSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace lumenwick::stream::publishing

/*
 * Watches the terminal while a line is drawn on it. StartWatching sets handlers for a new size and
 * for the ending signals; the size handler only raises a flag that TakeResize collects, while the
 * ending one erases the drawn line and lets the signal take its former course. StopWatching must
 * follow to put the old handlers back.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lumenwick/cli/terminal.h"

namespace lumenwick::cli {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kEndingCount = 3;

volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_drawn = 0;
int g_fd = -1;
struct sigaction g_old_winch;
struct sigaction g_old_ending[kEndingCount];
bool g_ending_installed[kEndingCount];

void OnResize(int) { g_resized = 1; }

extern "C" void EraseAndEnd(int sig) {
  // Only write is used, as it may be called in a signal handler.
  if (g_drawn) (void)!::write(g_fd, "\r\033[J", 4);
  for (int k = 0; k < kEndingCount; ++k) {
    if (kEndingSignals[k] == sig) ::sigaction(sig, &g_old_ending[k], nullptr);
  }
  ::raise(sig);  // blocked until this returns; then as it would have been
}

}  // namespace

int TerminalColumns(int fd) {
  struct winsize ws = {};
  return ::ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

bool TerminalTakesEscapes(int) { return true; }

void StartWatching(int fd) {
  g_fd = fd;
  g_resized = 0;
  g_drawn = 0;
  struct sigaction act = {};
  act.sa_handler = OnResize;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGWINCH, &act, &g_old_winch);

  act.sa_handler = EraseAndEnd;
  // Each ending signal waits while one is handled, so a second cannot interrupt the erasing.
  for (int sig : kEndingSignals) sigaddset(&act.sa_mask, sig);
  for (int k = 0; k < kEndingCount; ++k) {
    g_ending_installed[k] = false;
    struct sigaction now;
    if (::sigaction(kEndingSignals[k], nullptr, &now) != 0) continue;
    // An ignored SIGHUP (nohup) stays ignored; another's handler stays in charge.
    if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
    // Records whether the old action was really saved; StopWatching and restoring depend on it.
    g_ending_installed[k] = ::sigaction(kEndingSignals[k], &act, &g_old_ending[k]) == 0;
  }
}

void StopWatching() {
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
  for (int k = 0; k < kEndingCount; ++k) {
    if (g_ending_installed[k]) ::sigaction(kEndingSignals[k], &g_old_ending[k], nullptr);
  }
  g_drawn = 0;
}

bool TakeResize() {
  if (g_resized == 0) return false;
  // Cleared before the caller measures, so a resize during the measuring is reported next time.
  g_resized = 0;
  return true;
}

void SetLineDrawn(bool drawn) { g_drawn = drawn ? 1 : 0; }

}  // namespace lumenwick::cli

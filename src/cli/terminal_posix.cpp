#include <signal.h>
#include <sys/ioctl.h>

#include "lumenwick/cli/terminal.h"

namespace lumenwick::cli {
namespace {

volatile sig_atomic_t g_resized = 0;
struct sigaction g_old_winch;

void OnResize(int) { g_resized = 1; }

}  // namespace

int TerminalColumns(int fd) {
  struct winsize ws = {};
  return ::ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

void StartResizeWatch() {
  g_resized = 0;
  struct sigaction act = {};
  act.sa_handler = OnResize;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGWINCH, &act, &g_old_winch);
}

void StopResizeWatch() { ::sigaction(SIGWINCH, &g_old_winch, nullptr); }

bool TakeResize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

}  // namespace lumenwick::cli

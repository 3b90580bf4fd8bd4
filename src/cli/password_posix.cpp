#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "lumenwick/cli/password.h"

namespace lumenwick::cli {

namespace {

// Restores the echo if a signal ends the program while it is switched off.
volatile sig_atomic_t g_tty_fd = -1;
struct termios g_saved_termios;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[4];

void RestoreAndReraise(int sig) {
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

int AskOnTerminal(const char* tty_path, std::string_view prompt, Secret<char>& line) {
  line.Clear();
  const int fd = ::open(tty_path ? tty_path : "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct termios saved;
  if (::tcgetattr(fd, &saved) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  quiet.c_lflag |= ICANON;

  g_saved_termios = saved;
  g_tty_fd = fd;
  struct sigaction act = {};
  act.sa_handler = RestoreAndReraise;
  sigemptyset(&act.sa_mask);
  for (int k = 0; k < 4; ++k) ::sigaction(kSignals[k], &act, &g_old_actions[k]);

  int result = 0;
  // Echo goes off before the prompt appears, so nothing typed after it shows.
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) result = errno;
  if (result == 0) {
    std::size_t done = 0;
    while (done < prompt.size()) {
      const ssize_t w = ::write(fd, prompt.data() + done, prompt.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = errno ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
  }
  if (result == 0) result = ReadFirstLine(fd, /*buffered=*/false, line);

  ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);  // the Enter the user typed was not echoed
  for (int k = 0; k < 4; ++k) ::sigaction(kSignals[k], &g_old_actions[k], nullptr);
  g_tty_fd = -1;
  WipeMemory(&quiet, sizeof quiet);
  ::close(fd);
  if (result != 0) line.Clear();
  return result;
}

}  // namespace lumenwick::cli

/*
 * Gives the command line its POSIX system calls: ending signals, terminal and descriptor input and
 * output, the descriptor limit, and questions about what a path or descriptor refers to. A signal
 * is only noted by the handler; the program has to ask NotedSignal and then call EndBySignal to
 * end as the signal would have ended it. Files are told apart by device and inode, so different
 * names for one file compare equal.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "lumenwick/cli/system.h"

namespace lumenwick::cli {
namespace {

volatile sig_atomic_t g_noted = 0;

// Does no more than store a sig_atomic_t, which is allowed in a handler. The first signal is kept;
// later ones do not replace it.
extern "C" void NoteSignal(int sig) {
  if (g_noted == 0) g_noted = sig;
}

}  // namespace

void NoteEndingSignals() {
  struct sigaction act = {};
  act.sa_handler = NoteSignal;
  // Interrupted calls that can be restarted go on after the handler, so a noted signal is noticed
  // only where the program asks.
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now;
    // A signal ignored from the start, as under nohup, stays ignored.
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &act, nullptr);
  }
}

int NotedSignal() { return g_noted; }

void EndBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  // A blocked signal would only become pending at raise, so it is unblocked first. If raise still
  // returns, the exit status is the shell's form: 130 for SIGINT, which is 2.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool WriteText(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure; otherwise the loop could spin without progress.
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

long ReadSome(int fd, char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

void CloseFile(int fd) { ::close(fd); }

std::size_t OpenFilesLeft() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  // Raises the soft limit to the hard one for the whole process, not just for this count.
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // Those open now, as the system lists them; without such a list, a guess.
  std::size_t open = 64;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    open = 0;
    while (const dirent* e = ::readdir(d)) open += e->d_name[0] != '.';
    ::closedir(d);
    // With 0, 1 and 2 open, the list shows 4 entries including its own descriptor; 3 remain, and a
    // limit of 1024 leaves 1021.
    --open;  // the list's own
  }
  if (lim.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  return limit > open ? limit - open : 0;
}

// A copy of a standard stream at the highest number needed grows the table
// at once (a number past the limit is refused and changes nothing).
void RoomForOpenFiles(std::size_t count) {
  const int at = static_cast<int>(std::min<std::size_t>(count, std::size_t{1} << 20));
  // A closed standard stream gives EBADF and the next is tried. Any other error ends the attempt,
  // since the number asked for is the same each time.
  for (int from = 0; from < 3; ++from) {
    const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, at);
    if (fd >= 0) ::close(fd);
    if (fd >= 0 || errno != EBADF) return;
  }
}

bool IdentityOf(int fd, stream::FileId& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool RegularFileAt(const std::string& path, stream::FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool RegularFileOn(int fd, stream::FileId& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool ExpandsWildcards() { return false; }

std::vector<std::string> NamesMatching(const std::string&, const std::string&) { return {}; }

Entry Inspect(const std::string& path, int* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (error) *error = errno;
    return Entry::kNothing;
  }
  // After this, st describes the link's target. The lstat before it is what tells a dangling link
  // from nothing at all.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return Entry::kDanglingLink;
  return stream::KindOfMode(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
  // AT_EACCESS asks with the effective ids, which are those an open uses. Other failures, such as
  // a missing path, do not count as read-only.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EROFS);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  namespace fs = std::filesystem;
  // At least one path cannot be examined, perhaps an output not yet made, so the names decide:
  // "./a" and "a" become equal, but links are not resolved.
  std::error_code ec;
  const fs::path pa = fs::absolute(a, ec).lexically_normal();
  const fs::path pb = fs::absolute(b, ec).lexically_normal();
  return pa == pb;
}

}  // namespace lumenwick::cli

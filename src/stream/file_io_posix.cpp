#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"
#include "lumenwick/stream/detail/sys_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <utility>
#include <random>
#include <system_error>


namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using detail::OpenAt;
using detail::Sys;

[[noreturn]] void Fail(const std::string& action, const fs::path& path, int error_number) {
  throw FileError(action + " '" + path.string() + "': " + std::strerror(error_number),
                  error_number);
}

[[noreturn]] void FailText(const std::string& action, const fs::path& path,
                           const std::string& reason, int error_number) {
  throw FileError(action + " '" + path.string() + "': " + reason, error_number);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Adopt(int fd) {
    Reset();
    fd_ = fd;
  }
  void Reset() {
    if (fd_ >= 0) Sys().close(fd_);
    fd_ = -1;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

const char* KindName(mode_t mode) {
  const char* words = FileKindWords(KindOfMode(mode));
  return *words ? words : "not a regular file";
}

[[noreturn]] void FailNotRegular(const std::string& action, const fs::path& path, mode_t mode) {
  const int e = S_ISDIR(mode) ? EISDIR : EINVAL;
  std::string reason = S_ISDIR(mode) ? std::strerror(EISDIR)
                                     : std::string("not a regular file (") + KindName(mode) + ")";
  FailText(action, path, reason, e);
}

// Writes everything or reports errno; a short write is continued, so a full
// disk or a file size limit surfaces as ENOSPC / EFBIG on the next call.
int WriteBuffered(int fd, const std::uint8_t* p, std::size_t left) {
  while (left > 0) {
    // Measured: one huge write into an unnamed file runs several times slower
    // than the same bytes in pieces of a few MiB.
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    const std::size_t chunk = left < kPiece ? left : kPiece;
    const ssize_t n = Sys().write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Starts the write-back of bytes just written, so the flush at the end has
// little left to wait for and the page cache does not fill up with dirty
// pages (measured: direct writes cost more than buffered ones with this).
void EarlyWriteBack(int fd, std::uint64_t offset, std::uint64_t n) {
  (void)Sys().sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n),
                          SYNC_FILE_RANGE_WRITE);
}

// Buffered writes in pieces, each one's write-back started at once. The data
// reaches the disk only by the caller's fsync.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (std::size_t off = 0; off < bytes.size(); off += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - off);
    const off_t at = Sys().lseek(fd, 0, SEEK_CUR);
    if (int e = WriteBuffered(fd, bytes.data() + off, n)) return e;
    if (at >= 0) EarlyWriteBack(fd, static_cast<std::uint64_t>(at), n);
  }
  return 0;
}

int FsyncRetry(int fd) {
  while (Sys().fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string RandomSuffix() {
  std::uint64_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
    std::random_device rd;
    v = (std::uint64_t{rd()} << 32) ^ rd();
  }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int k = 0; k < 12; ++k) {
    s += kDigits[v % 36];
    v /= 36;
  }
  return s;
}

// Hidden name in the output's folder, never the output's own name.
std::string TempName(const std::string& name) {
  // Leaves room within NAME_MAX for the dot and the suffix.
  return "." + name.substr(0, 200) + ".lwtmp-" + RandomSuffix();
}

// ---- Removing a named temporary file when a signal ends the program ----
//
// SIGINT, SIGTERM and SIGHUP would end the program with the hidden temporary
// file left behind. While a write holds a name, their handler removes it and
// then ends the program as the signal would have. The handler may only use
// what is prepared beforehand: the folder's descriptor and the name, in
// static storage.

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

// Installed for one write. An ignored SIGHUP (nohup) stays ignored; a plain
// handler of the program's own runs after the removal. One write at a time
// holds the guard; a write on another thread meanwhile goes without.
class CleanupOnSignal {
 public:
  CleanupOnSignal() {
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
  CleanupOnSignal(const CleanupOnSignal&) = delete;
  CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;
  ~CleanupOnSignal() {
    if (!owner_) return;
    Forget();
    for (int k = 0; k < kEndingCount; ++k) {
      if (g_installed[k]) ::sigaction(kEndingSignals[k], &g_previous[k], nullptr);
    }
    g_guard_taken.store(false);
  }

  // `name` in `dir` is to be removed from now on. Called just before the
  // name is created: a random name nobody else holds, so removing it when
  // its creation did not happen yet does no harm.
  void Arm(int dir, const std::string& name) {
    if (!owner_ || name.size() > NAME_MAX) return;
    g_pending_dir.store(-1);
    std::memcpy(g_pending_name, name.c_str(), name.size() + 1);
    g_pending_dir.store(dir);
  }
  // The name is gone (renamed, or removed).
  void Forget() {
    if (owner_) g_pending_dir.store(-1);
  }

 private:
  bool owner_ = false;
};

// ---- Where the output goes ----

// What the user owns, as the kernel compares it for links and files.
bool OwnedByCaller(const struct stat& st) { return st.st_uid == ::geteuid(); }

// The folder part of a path or a link's text ("" for none, else ending in
// '/') and its last name; a text that names a folder (a trailing slash, "."
// or "..") gives a name IsFolderName accepts.
std::pair<std::string, std::string> SplitLinkText(const std::string& text) {
  const auto slash = text.find_last_of('/');
  if (slash == std::string::npos) return {"", text};
  const std::string name = text.substr(slash + 1);
  return {text.substr(0, slash + 1), name};
}

bool IsFolderName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

struct Target {
  fs::path shown;  // the path as the caller gave it, for messages
  Fd dir;          // the folder that gets the output, held open
  std::string name;
  std::optional<struct stat> old;  // the regular file being replaced
  bool looked = false;             // `at_name` holds what the name was found to be
  std::optional<struct stat> at_name;
  std::optional<mode_t> umask;     // read once for a run over many
  Fd lock;                         // holds the lock on `old` against other runs
  std::optional<FileStamp> read;   // replace only this file, the one the run read
  StopRequested stop;              // empty: never
  PhaseReport report;              // empty: nobody listens
};

FileStamp StampOf(const struct stat& st) {
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::uint64_t>(st.st_size),
          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The file at the output's name is not the file the run read.
[[noreturn]] void FailNotTheFileRead(const fs::path& path, const FileStamp& now,
                                     const FileStamp& read) {
  FailText("will not replace", path,
           std::string(now.id == read.id ? "it was changed while it was read"
                                         : "it was replaced while it was read") +
               "; it is left as it is and nothing was written",
           EAGAIN);
}

// Who holds the lock on the file `st`, from the system's table of locks:
// " (process N, NAME)", or "" when the table does not tell.
std::string LockHolder(const struct stat& st, bool& this_process) {
  this_process = false;
  FILE* locks = ::fopen("/proc/locks", "re");
  if (locks == nullptr) return "";
  std::string who;
  char line[256];
  while (who.empty() && ::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    int pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &maj, &min, &ino) != 5 ||
        std::strcmp(kind, "FLOCK") != 0 || maj != ::major(st.st_dev) ||
        min != ::minor(st.st_dev) || ino != st.st_ino) {
      continue;
    }
    if (pid == ::getpid()) {
      this_process = true;
      continue;
    }
    who = " (process " + std::to_string(pid);
    char name[64] = {};
    if (FILE* comm = ::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
      if (::fgets(name, sizeof name, comm) != nullptr) {
        name[std::strcspn(name, "\n")] = '\0';
        if (name[0] != '\0') who += std::string(", ") + name;
      }
      ::fclose(comm);
    }
    who += ")";
  }
  ::fclose(locks);
  return who;
}

// Locks the file `t` replaces from now until the run ends, so that a second
// run on it is refused at once rather than racing this one. A file this
// user cannot open for reading is replaced without the lock.
void LockOld(Target& t) {
  if (!t.old || t.lock.get() >= 0) return;
  Fd fd(OpenAt(t.dir.get(), t.name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st;
  if (Sys().fstat(fd.get(), &st) != 0) Fail("cannot write", t.shown, errno);
  if (st.st_dev != t.old->st_dev || st.st_ino != t.old->st_ino) {
    FailText("will not replace", t.shown, "it was replaced meanwhile; it is left as it is",
             EAGAIN);
  }
  while (Sys().flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;  // a file system without locks
    bool ours = false;
    const std::string holder = LockHolder(st, ours);
    if (holder.empty() && ours) {
      FailText("will not replace", t.shown,
               "it is another name (a hard link) of a file this run already works on; "
               "nothing was written",
               EBUSY);
    }
    FailText("will not replace", t.shown,
             "another run" + holder + " is working on it; nothing was written", EBUSY);
  }
  t.lock.Adopt(fd.Release());
}

void Report(const Target& t, Phase phase, std::uint64_t done, std::uint64_t total) {
  if (t.report) t.report(phase, done, total);
}

// Opens `folder` ("" for the current folder) relative to `from` (AT_FDCWD
// or a folder descriptor); the kernel follows links along the way under its
// own rules for shared folders.
int OpenFolder(int from, const std::string& folder) {
  return OpenAt(from, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

constexpr int kMostLinks = 40;  // as the kernel allows

// The text of the link `name` in the folder `dir`, whose lstat is `st`,
// when it may be followed: in a folder everyone may write to that has the
// sticky bit (such as /tmp) only a link of the caller's own or of the
// folder's owner is, as the kernel does when it protects links, whatever
// its setting. The link checked must be the one read: a swap in between
// (only its owner or the folder's could) is refused, not followed.
std::string FollowableLink(int dir, const std::string& name, const struct stat& st,
                           const fs::path& path, const std::string& shown) {
  struct stat folder_st;
  if (Sys().fstat(dir, &folder_st) != 0) Fail("cannot write", path, errno);
  const bool shared = (folder_st.st_mode & S_ISVTX) && (folder_st.st_mode & S_IWOTH);
  if (shared && !OwnedByCaller(st) && st.st_uid != folder_st.st_uid) {
    FailText("will not write", path,
             "the symbolic link '" + shown +
                 "' belongs to another user and lies in a folder everyone may write to; "
                 "it is not followed (remove it or choose another name)",
             EACCES);
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t n = Sys().readlinkat(dir, name.c_str(), text.data(), text.size());
  if (n < 0) Fail("cannot write", path, errno);
  text.resize(static_cast<std::size_t>(n));
  struct stat again;
  if (Sys().fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_ino != st.st_ino || again.st_dev != st.st_dev || again.st_uid != st.st_uid) {
    FailText("cannot write", path, "the symbolic link '" + shown + "' changed", EAGAIN);
  }
  return text;
}

// Opens the folder `text` names relative to `from`, one name at a time, so
// that every link on the way is held to FollowableLink's rule, not only the
// last one (the kernel's own rule for the folders of a path is a setting
// that may be off). `where` is the text of `from` for messages. Returns a
// descriptor that can only name paths (O_PATH), or -1 with errno.
int WalkFolder(int from, const std::string& text, const std::string& where, const fs::path& path,
               int& links) {
  const bool absolute = !text.empty() && text[0] == '/';
  Fd at(OpenAt(absolute ? AT_FDCWD : from, absolute ? "/" : ".",
                 O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return -1;
  const std::string base = absolute ? "" : where;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string name = text.substr(start, end - start);
    const std::string folder_of_name = base + text.substr(0, start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    struct stat st;
    if (Sys().fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    int next;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) {
        errno = ELOOP;
        return -1;
      }
      const std::string link =
          FollowableLink(at.get(), name, st, path, folder_of_name + name);
      next = WalkFolder(at.get(), link, folder_of_name, path, links);
    } else {
      next = OpenAt(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return -1;
    at.Adopt(next);
  }
  return at.Release();
}

// The folder `folder` names relative to `from`, walked as WalkFolder does
// and opened for reading (it is synced once it has the output).
int OpenFolderChecked(int from, const std::string& folder, const std::string& where,
                      const fs::path& path, int& links) {
  Fd walked(WalkFolder(from, folder, where, path, links));
  if (walked.get() < 0) return -1;
  return OpenAt(walked.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

mode_t CurrentUmask();

}  // namespace

struct WalkedFolders::Held {
  std::shared_mutex mutex;              // the workers mostly only look up
  std::map<std::string, int> folders;  // the folder's text as given: its walked descriptor
  std::once_flag umask_read;
  mode_t umask = 0;
  ~Held() {
    for (const auto& [text, fd] : folders) Sys().close(fd);
  }
};

WalkedFolders::WalkedFolders() : held_(std::make_unique<Held>()) {}
WalkedFolders::~WalkedFolders() = default;

namespace {

// The output's folder, walked as OpenFolderChecked does, or a copy of the
// descriptor `held` keeps from the first walk of it in this run. A walk that
// fails is not kept: the next output tries again and says why.
int OpenOutputFolder(const std::string& folder, const fs::path& path, int& links,
                     WalkedFolders::Held* held) {
  if (!held) return OpenFolderChecked(AT_FDCWD, folder, "", path, links);
  {
    // Copied under the lock: a kept descriptor may be closed once it is released.
    std::shared_lock look(held->mutex);
    if (const auto at = held->folders.find(folder); at != held->folders.end()) {
      return Sys().dup(at->second);
    }
  }
  // Walked under the lock: the threads that wait for it want the same folder.
  std::lock_guard keep(held->mutex);
  if (const auto at = held->folders.find(folder); at != held->folders.end()) {
    return Sys().dup(at->second);
  }
  const int fd = OpenFolderChecked(AT_FDCWD, folder, "", path, links);
  if (fd < 0) return fd;
  // A few folders at a time, so a tree of many folders does not run out of
  // descriptors; the files come folder by folder, and a folder let go is
  // walked again as any single output's.
  constexpr std::size_t kMostHeld = 32;
  if (held->folders.size() >= kMostHeld) {
    for (const auto& [text, kept] : held->folders) Sys().close(kept);
    held->folders.clear();
  }
  const int copy = Sys().dup(fd);
  if (copy >= 0) held->folders.emplace(folder, copy);
  return fd;
}

// Finds the folder and name that get the output. A symbolic link at the end
// of `path` is followed (hop by hop) to the file it finally names, so a
// user's link stays a link and its target gets the new content. Each hop is
// followed only where the kernel would follow it: a link in a folder that
// everyone may write to and that has the sticky bit (such as /tmp) must
// belong to the caller or to the folder's owner. A relative link text is
// taken from the folder that holds the link, as the kernel does. Every step
// works on an open folder, so a folder renamed meanwhile cannot redirect it.
// A dangling link is refused rather than creating a file somewhere
// unexpected.
void ResolveOutput(const fs::path& path, Target& t, WalkedFolders::Held* held = nullptr) {
  if (path.empty()) FailText("cannot write", path, "empty path", ENOENT);
  const auto [folder, first] = SplitLinkText(path.string());
  if (IsFolderName(first)) Fail("cannot write", path, EISDIR);
  int links = 0;
  t.dir.Adopt(OpenOutputFolder(folder, path, links, held));
  if (t.dir.get() < 0) Fail("cannot write", path, errno);
  t.name = first;
  t.looked = false;
  fs::path hop = path;  // where we are, as text for messages
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (Sys().fstatat(t.dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int e = errno;
      if (e == ENOENT && hops > 0) {
        FailText("cannot write", path, "dangling symbolic link to '" + hop.string() + "'", ENOENT);
      }
      if (e != ENOENT) Fail("cannot write", path, e);
      t.looked = true;  // a new file
      t.at_name.reset();
      return;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.looked = true;
      t.at_name = st;
      return;
    }
    if (hops >= kMostLinks || ++links > kMostLinks) Fail("cannot write", path, ELOOP);
    const std::string text = FollowableLink(t.dir.get(), t.name, st, path, hop.string());
    const auto [link_folder, link_name] = SplitLinkText(text);
    const std::string where = hop.parent_path().empty() ? "" : hop.parent_path().string() + "/";
    hop = fs::path(text).is_absolute() ? fs::path(text) : hop.parent_path() / text;
    if (IsFolderName(link_name)) {
      FailText("will not replace", path, "'" + hop.string() + "' is a directory", EISDIR);
    }
    if (!link_folder.empty()) {
      const int next = OpenFolderChecked(t.dir.get(), link_folder, where, path, links);
      if (next < 0) {
        const int e = errno;
        if (e == ENOENT) {
          FailText("cannot write", path, "dangling symbolic link to '" + hop.string() + "'",
                   ENOENT);
        }
        Fail("cannot write", path, e);
      }
      t.dir.Adopt(next);
    }
    t.name = link_name;
  }
}

// The umask, read without changing it where the system tells it: setting it
// to read it would race with files other threads create.
mode_t CurrentUmask() {
  Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (fd.get() >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf - 1)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
      buf[n] = '\0';
      if (const char* at = std::strstr(buf, "\nUmask:")) {
        return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8)) & 0777;
      }
    }
  }
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

// The temporary file is created 0600 and gets its final owner and mode
// through its descriptor only once it has the output's name, so nobody else
// can read it under any other name, whenever the program dies. A replaced
// file of the caller's own keeps its permission bits and group; anyone
// else's is not copied, so the new file is the caller's with the mode a new
// file gets. No file is ever given to another user. The output is in place
// by then: should the mode not take, it stays the stricter 0600.
void SetFinalOwnerAndMode(int fd, const Target& t) {
  const mode_t fresh = 0666 & ~(t.umask ? *t.umask : CurrentUmask());
  mode_t mode = fresh;
  if (t.old && OwnedByCaller(*t.old)) {
    mode = t.old->st_mode & 07777;
    struct stat now;
    if (Sys().fstat(fd, &now) == 0 && now.st_gid != t.old->st_gid &&
        Sys().fchown(fd, static_cast<uid_t>(-1), t.old->st_gid) != 0) {
      // The group stays the caller's: it gets no more than a new file would
      // give it, and no set-group-id bit for a group it was not meant for.
      mode = (mode & ~(S_ISGID | 070)) | (mode & fresh & 070);
    }
  }
  (void)Sys().fchmod(fd, mode);
}

// Links an O_TMPFILE file under `name`; errno on failure.
int LinkTmpFile(int fd, int dirfd, const std::string& name) {
  if (Sys().linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  int e = errno;
  if (e == EEXIST) return e;
  // AT_EMPTY_PATH needs a capability; /proc gives the same without it.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (Sys().linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Moves the finished temporary `tmp` to `name`: over an old file when
// `replace`, else only when nothing is there yet.
int PublishName(int dirfd, const std::string& tmp, const std::string& name, bool replace) {
  if (replace) return Sys().renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
  if (Sys().renameat2(dirfd, tmp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (Sys().linkat(dirfd, tmp.c_str(), dirfd, name.c_str(), 0) != 0) return errno;
  Sys().unlinkat(dirfd, tmp.c_str(), 0);
  return 0;
}

// SIGINT, SIGTERM and SIGHUP wait while a step must not be cut in two.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
  ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// Whether `name` is the file read, unchanged; `error` gets errno when it
// could not be looked at (and the answer is then false).
bool IsFileRead(int dirfd, const std::string& name, const FileStamp& read, FileStamp& now,
                int& error) {
  struct stat st;
  error = 0;
  if (Sys().fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return false;
  }
  now = StampOf(st);
  return S_ISREG(st.st_mode) && now == read;
}

// The file read, owned by the caller, readable by nobody else while its
// name is swapped with the new file's: a run stopped after the swap leaves
// it under the hidden name, mode 0600, like any leftover. Its mode comes
// back once it has no hidden name (other hard links keep their mode), or
// stays 0600 when it keeps one.
class PrivateWhileSwapped {
 public:
  PrivateWhileSwapped(int fd, const std::optional<struct stat>& old) : fd_(fd) {
    if (fd < 0 || !old || !OwnedByCaller(*old) || (old->st_mode & 077) == 0) return;
    mode_ = old->st_mode & 07777;
    armed_ = Sys().fchmod(fd, mode_ & 07700) == 0;
  }
  PrivateWhileSwapped(const PrivateWhileSwapped&) = delete;
  PrivateWhileSwapped& operator=(const PrivateWhileSwapped&) = delete;
  ~PrivateWhileSwapped() {
    if (armed_) (void)Sys().fchmod(fd_, mode_);
  }
  void KeepPrivate() { armed_ = false; }

 private:
  int fd_;
  mode_t mode_ = 0;
  bool armed_ = false;
};

void StopIfAsked(const Target& t) {
  if (t.stop && t.stop()) Fail("stopped writing", t.shown, ECANCELED);
}

// Errors of linking an unnamed file that mean this file system or process
// cannot do it at all; any other error (a full disk, say) is the write's.
bool CannotLinkHere(int e) { return e == EPERM || e == ENOENT || e == EOPNOTSUPP || e == EINVAL; }

// Test seam: every temporary file gets a hidden name, as where O_TMPFILE is missing.
std::atomic<bool> g_no_unnamed{false};

// The new content of one output on its way to the disk: a temporary file in
// the output's folder, mode 0600, unnamed where the file system allows
// (O_TMPFILE) and otherwise under a hidden name. It takes any number of
// pieces, then Publish gives it the output's name in one step. Until then a
// failure, a stop or an ending signal leaves the folder as it was (an
// object destroyed unpublished removes its hidden name).
class PendingFile {
 public:
  // `unnamed` asks for an O_TMPFILE file; false when the file system has none.
  PendingFile(const Target& t, bool replace, bool unnamed, CleanupOnSignal& signals)
      : t_(&t), replace_(replace), signals_(signals) {
    if (unnamed && !g_no_unnamed.load()) {
      // Readable too: a file that cannot be linked where it must go is copied.
      fd_.Adopt(OpenAt(t.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      unnamed_ = fd_.get() >= 0;
      if (unnamed_) return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      tmp_ = TempName(t.name);
      signals_.Arm(dir(), tmp_);
      const int f =
          OpenAt(dir(), tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (f >= 0) {
        fd_.Adopt(f);
        return;
      }
      const int e = errno;
      signals_.Forget();
      tmp_.clear();
      if (e != EEXIST) Fail("cannot write", t.shown, e);
    }
    Fail("cannot write", t.shown, EEXIST);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_.get(); }
  bool unnamed() const { return unnamed_; }
  // An unnamed file takes another output (on the same file system) instead.
  void Retarget(const Target& t, bool replace) {
    t_ = &t;
    replace_ = replace;
  }

  ~PendingFile() {
    if (!tmp_.empty()) Sys().unlinkat(dir(), tmp_.c_str(), 0);
    signals_.Forget();
  }

  void Append(std::span<const std::uint8_t> bytes) {
    // Pieces, so that a run being stopped gives up between them; their size
    // keeps every piece but the last aligned for direct writes.
    constexpr std::size_t kStopPiece = std::size_t{64} << 20;
    for (std::size_t off = 0; off < bytes.size(); off += kStopPiece) {
      StopIfAsked(*t_);
      Report(*t_, Phase::kWrite, off, bytes.size());
      const std::size_t n = std::min(kStopPiece, bytes.size() - off);
      if (int e = WriteAll(fd_.get(), bytes.subspan(off, n))) Fail("cannot write", t_->shown, e);
    }
    Report(*t_, Phase::kWrite, bytes.size(), bytes.size());
  }

  // Flushes the data to disk, once.
  void Flush() {
    if (flushed_) return;
    Report(*t_, Phase::kFlush, 0, 0);
    if (int e = FsyncRetry(fd_.get())) Fail("cannot write", t_->shown, e);
    flushed_ = true;
  }

  // Flushes the data, gives the file the output's name and then its final
  // owner and mode. Returns false only for an unnamed file that this file
  // system or process cannot link at all: nothing is published then, and
  // the caller writes again under a hidden name.
  bool Publish(bool flush = true) {
    if (flush) {
      Flush();
    } else {
      Report(*t_, Phase::kFlush, 0, 0);
    }
    StopIfAsked(*t_);
    if (unnamed_) {
      if (!PublishUnnamed()) return false;
    } else {
      GiveName();
    }
    SetFinalOwnerAndMode(fd_.get(), *t_);
    fd_.Reset();
    return true;
  }

 private:
  int dir() const { return t_->dir.get(); }

  // Renames tmp_ to the output's name.
  void GiveName() {
    if (replace_ && t_->read) return GiveNameOverFileRead();
    if (int e = PublishName(dir(), tmp_, t_->name, replace_)) {
      Fail(e == EEXIST ? "will not replace" : "cannot replace", t_->shown, e);
    }
    tmp_.clear();
    signals_.Forget();
  }

  // Replaces the file the run read, and only that file unchanged: the two
  // names are swapped in one step, and what came out is checked; anything
  // else is swapped back. Ending signals wait meanwhile, since the hidden
  // name may hold the other file for a moment. A file system that cannot
  // swap gets the check just before a plain rename: a file put in place
  // between the two is replaced.
  void GiveNameOverFileRead() {
    const FileStamp& read = *t_->read;
    FileStamp now;
    int error = 0;
    EndingSignalsBlocked blocked;
    // Looked at first: a file put in its place meanwhile (an editor's save)
    // is refused here, rather than swapped out under a hidden name that a
    // stop would leave it in.
    if (!IsFileRead(dir(), t_->name, read, now, error)) {
      if (error != 0) Fail("cannot replace", t_->shown, error);
      FailNotTheFileRead(t_->shown, now, read);
    }
    PrivateWhileSwapped private_old(t_->lock.get(), t_->old);
    if (Sys().renameat2(dir(), tmp_.c_str(), dir(), t_->name.c_str(), RENAME_EXCHANGE) == 0) {
      if (IsFileRead(dir(), tmp_, read, now, error)) {
        if (Sys().unlinkat(dir(), tmp_.c_str(), 0) != 0) private_old.KeepPrivate();
        tmp_.clear();
        signals_.Forget();
        return;
      }
      if (Sys().renameat2(dir(), tmp_.c_str(), dir(), t_->name.c_str(), RENAME_EXCHANGE) != 0) {
        // The other file is under the hidden name: it must stay.
        const int e = errno;
        const std::string kept = tmp_;
        tmp_.clear();
        signals_.Forget();
        FailText("cannot replace", t_->shown,
                 "it was replaced while it was read, and the newer file could not be put back "
                 "from '" + kept + "' in its folder (" + std::strerror(e) + ")",
                 e);
      }
      if (error != 0) Fail("cannot replace", t_->shown, error);  // the destructor removes tmp_
      FailNotTheFileRead(t_->shown, now, read);
    }
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP && e != ENOENT) {
      Fail("cannot replace", t_->shown, e);
    }
    if (!IsFileRead(dir(), t_->name, read, now, error)) {
      if (error != 0) Fail("cannot replace", t_->shown, error);
      FailNotTheFileRead(t_->shown, now, read);
    }
    if (Sys().renameat(dir(), tmp_.c_str(), dir(), t_->name.c_str()) != 0) {
      Fail("cannot replace", t_->shown, errno);
    }
    tmp_.clear();
    signals_.Forget();
  }

  bool PublishUnnamed() {
    if (!replace_) {
      const int e = LinkTmpFile(fd_.get(), dir(), t_->name);
      if (e == 0) return true;
      if (e == EEXIST) Fail("will not replace", t_->shown, e);
      if (!CannotLinkHere(e)) Fail("cannot write", t_->shown, e);
      return false;
    }
    // A name of its own first, renamed over the old file at once: the only
    // moment the complete new file has a hidden name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string tmp = TempName(t_->name);
      signals_.Arm(dir(), tmp);
      const int e = LinkTmpFile(fd_.get(), dir(), tmp);
      if (e != 0) signals_.Forget();
      if (e == EEXIST) continue;
      if (e != 0 && !CannotLinkHere(e)) Fail("cannot write", t_->shown, e);
      if (e != 0) return false;
      tmp_ = tmp;
      GiveName();  // on failure the destructor removes tmp_
      return true;
    }
    return false;
  }

  const Target* t_;
  bool replace_;
  CleanupOnSignal& signals_;
  Fd fd_;
  bool unnamed_ = false;
  bool flushed_ = false;
  std::string tmp_;  // the hidden name while it exists
};

// Copies the first `size` bytes of `from` into `to`.
void CopyInto(int from, std::uint64_t size, PendingFile& to, const fs::path& shown) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> buffer(kPiece);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    const ssize_t n = Sys().pread(from, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot write", shown, errno);
    if (n == 0) Fail("cannot write", shown, EIO);
    to.Append(std::span(buffer.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
}

// The regular file that `t` replaces, if any; refuses what must not be replaced.
// Takes what ResolveOutput just found at the name rather than looking again.
void FindOld(Target& t, const fs::path& path, bool replace) {
  struct stat st;
  bool there = false;
  if (t.looked) {
    t.looked = false;
    there = t.at_name.has_value();
    if (there) st = *t.at_name;
  } else if (Sys().fstatat(t.dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    there = true;
  } else if (errno != ENOENT) {
    Fail("cannot write", path, errno);
  }
  if (!there) return;
  // Renaming over a device node or a FIFO would swap out the node itself.
  if (!S_ISREG(st.st_mode)) FailNotRegular("will not replace", path, st.st_mode);
  if (!replace) Fail("will not replace", path, EEXIST);
  t.old = st;
}

}  // namespace

namespace {
std::atomic<bool> g_publish_by_copy{false};
}  // namespace

void detail::PublishByCopyForTesting(bool on) { g_publish_by_copy.store(on); }
void detail::NoUnnamedFilesForTesting(bool on) { g_no_unnamed.store(on); }

struct OutputFile::State {
  Target target;
  Target chosen;  // PublishAs's output
  bool replace = true;
  CleanupOnSignal signals;
  std::unique_ptr<PendingFile> file;
  std::atomic<std::uint64_t> size{0};
  std::unique_ptr<Target> read;  // the file read, where it is not `target`
};

// Whether two targets name one place: the same folder and name.
bool SameName(const Target& a, const Target& b) {
  if (a.name != b.name) return false;
  struct stat x, y;
  if (Sys().fstat(a.dir.get(), &x) != 0 || Sys().fstat(b.dir.get(), &y) != 0) {
    Fail("cannot write", a.shown, errno);
  }
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

OutputFile::OutputFile(const std::filesystem::path& path, bool replace, StopRequested stop,
                       PhaseReport report, WalkedFolders* folders)
    : s_(std::make_unique<State>()) {
  Target& t = s_->target;
  t.stop = std::move(stop);
  t.report = std::move(report);
  t.shown = path;
  WalkedFolders::Held* held = folders ? &folders->held() : nullptr;
  if (held) {
    // The umask does not change within one run over many outputs.
    std::call_once(held->umask_read, [held] { held->umask = CurrentUmask(); });
    t.umask = held->umask;
  }
  ResolveOutput(path, t, held);
  FindOld(t, path, replace);
  LockOld(t);
  s_->replace = replace;
  s_->file = std::make_unique<PendingFile>(t, replace, /*unnamed=*/true, s_->signals);
}

void OutputFile::ReadFrom(const std::filesystem::path& path, const StreamSource& source) {
  FileStamp read;
  if (!source.Stamp(read)) return;  // no file by a name (standard input)
  auto r = std::make_unique<Target>();
  r->shown = path;
  try {
    ResolveOutput(path, *r);
    FindOld(*r, path, true);
  } catch (const FileError& e) {
    // A name no output may take (a directory, a device): nothing to guard.
    // Any other failure must not let the output replace it unchecked.
    if (e.error_number() == EISDIR || e.error_number() == EINVAL) return;
    throw;
  }
  Target& t = SameName(*r, s_->target) ? s_->target : *r;
  if (!t.old || StampOf(*t.old) != read) {
    FailNotTheFileRead(path, t.old ? StampOf(*t.old) : FileStamp{}, read);
  }
  LockOld(t);
  t.read = read;
  if (&t == r.get()) s_->read = std::move(r);
}

void OutputFile::Flush() { s_->file->Flush(); }

OutputFile::OutputFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

std::unique_ptr<OutputFile> OutputFile::InFolder(const std::filesystem::path& folder,
                                                 StopRequested stop) {
  auto s = std::make_unique<State>();
  Target& t = s->target;
  t.stop = std::move(stop);
  t.shown = folder;
  t.dir.Adopt(OpenFolder(AT_FDCWD, folder.string()));
  if (t.dir.get() < 0) Fail("cannot write in", folder, errno);
  t.name = "output";  // the stem of a hidden name, where one is needed
  s->file = std::make_unique<PendingFile>(t, true, /*unnamed=*/true, s->signals);
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(s)));
}

OutputFile::~OutputFile() = default;

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  const int fd = s_->file->fd();
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = Sys().pwrite(fd, p + done, std::min(n - done, std::size_t{1} << 30),
                               static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) Fail("cannot write", s_->target.shown, errno);
    if (w == 0) Fail("cannot write", s_->target.shown, EIO);
    done += static_cast<std::size_t>(w);
  }
  EarlyWriteBack(fd, offset, n);
  for (std::uint64_t end = offset + n, seen = s_->size.load();
       end > seen && !s_->size.compare_exchange_weak(seen, end);) {
  }
}

void OutputFile::Truncate(std::uint64_t size) {
  while (Sys().ftruncate(s_->file->fd(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) Fail("cannot write", s_->target.shown, errno);
  }
  s_->size.store(size);
}

namespace {

// Publishes `file` as `t`; an unnamed file that cannot be linked there is
// copied into a hidden name of its own first.
void PublishOrCopy(PendingFile& file, const Target& t, bool replace, std::uint64_t size,
                   CleanupOnSignal& signals, bool flushed = false) {
  if (file.Publish(!flushed)) return;
  PendingFile named(t, replace, /*unnamed=*/false, signals);
  CopyInto(file.fd(), size, named, t.shown);
  named.Publish();
}

}  // namespace

void OutputFile::Publish() {
  PublishOrCopy(*s_->file, s_->target, s_->replace, s_->size.load(), s_->signals);
  (void)FsyncRetry(s_->target.dir.get());
}

void OutputFile::PublishFlushed() {
  PublishOrCopy(*s_->file, s_->target, s_->replace, s_->size.load(), s_->signals, true);
}

void CheckOutputFolder(const std::filesystem::path& path) {
  Target t;
  t.shown = path;
  ResolveOutput(path, t);
}

void FlushFileSystemsOf(const std::vector<std::filesystem::path>& folders) {
  std::vector<dev_t> done;
  for (const auto& folder : folders) {
    Fd dir;
    dir.Adopt(OpenFolder(AT_FDCWD, folder.string()));
    struct stat st;
    if (dir.get() < 0 || Sys().fstat(dir.get(), &st) != 0) Fail("cannot flush", folder, errno);
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    if (Sys().syncfs(dir.get()) != 0) Fail("cannot flush", folder, errno);
    done.push_back(st.st_dev);
  }
}

void OutputFile::PublishAs(const std::filesystem::path& path, bool replace) {
  Target& t = s_->chosen;
  t.stop = s_->target.stop;
  t.shown = path;
  ResolveOutput(path, t);
  FindOld(t, path, replace);
  if (s_->read && SameName(t, *s_->read)) {
    t.read = s_->read->read;  // locked since the read began
  } else if (SameName(t, s_->target) && s_->target.read) {
    t.read = s_->target.read;
  } else {
    LockOld(t);
  }
  struct stat here, there;
  const bool same_disk = Sys().fstat(s_->target.dir.get(), &here) == 0 &&
                         Sys().fstat(t.dir.get(), &there) == 0 && here.st_dev == there.st_dev;
  if (same_disk && s_->file->unnamed() && !g_publish_by_copy.load()) {
    // A link into the chosen folder: no byte is copied.
    s_->file->Retarget(t, replace);
    PublishOrCopy(*s_->file, t, replace, s_->size.load(), s_->signals);
  } else {
    // Another file system (or a file with a hidden name): a copy in the chosen
    // folder, published as any output is.
    if (int e = FsyncRetry(s_->file->fd())) Fail("cannot write", path, e);
    PendingFile copy(t, replace, /*unnamed=*/true, s_->signals);
    CopyInto(s_->file->fd(), s_->size.load(), copy, path);
    PublishOrCopy(copy, t, replace, s_->size.load(), s_->signals);
  }
  (void)FsyncRetry(t.dir.get());
}

}  // namespace lumenwick::stream

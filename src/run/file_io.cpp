#include "lumenwick/run/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "lumenwick/cipher/buffer.h"

namespace lumenwick::run {
namespace {

namespace fs = std::filesystem;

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
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

const char* KindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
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
    const ssize_t n = ::write(fd, p, chunk);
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

bool SetDirect(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Large outputs bypass the page cache: measured, filling fresh cache pages
// was the slowest and least steady part of a run. Whole aligned pieces go
// through an aligned buffer; the rest, and everything on a file system that
// refuses direct writes, is written buffered. The data still reaches the
// disk only by the caller's fsync.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kDirectMin = std::size_t{8} << 20;
  constexpr std::size_t kAlign = 4096;  // covers the usual logical block sizes
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  if (left >= kDirectMin && SetDirect(fd, true)) {
    struct Free {
      void operator()(void* q) const { std::free(q); }
    };
    std::unique_ptr<void, Free> bounce(std::aligned_alloc(kAlign, kPiece));
    while (bounce && left >= kAlign) {
      const std::size_t chunk = std::min(kPiece, left / kAlign * kAlign);
      std::memcpy(bounce.get(), p, chunk);
      const ssize_t n = ::write(fd, bounce.get(), chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EINVAL) return errno;
      if (n <= 0) break;  // not for this file after all: on buffered
      p += n;
      left -= static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) != chunk) break;  // short: the rest buffered
    }
    if (!SetDirect(fd, false)) return errno;
  }
  return WriteBuffered(fd, p, left);
}

int FsyncRetry(int fd) {
  while (::fsync(fd) != 0) {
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

// Follows a symbolic link chain at `path` to the file it finally names, so a
// user's link stays a link and its target gets the new content. A dangling
// link is refused rather than creating a file somewhere unexpected.
fs::path ResolveOutput(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      const int e = errno;
      if (e == ENOENT && hops > 0) {
        FailText("cannot write", path, "dangling symbolic link to '" + current.string() + "'",
                 ENOENT);
      }
      if (e == ENOENT) return current;  // a new file
      Fail("cannot write", path, e);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (hops >= 40) Fail("cannot write", path, ELOOP);
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) Fail("cannot write", path, errno);
    buf.resize(static_cast<std::size_t>(n));
    const fs::path link(buf);
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
}

// Gives the open temporary file the old file's owner (best effort) and
// permission bits; chown comes first because it clears set-id bits.
void CopyOwnerAndMode(int fd, const struct stat& old, const fs::path& path) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not permitted for an ordinary user on someone else's file; the group
      // alone may still be allowed.
      (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) Fail("cannot set the permissions of", path, errno);
}

// Links an O_TMPFILE file under `name`; errno on failure.
int LinkTmpFile(int fd, int dirfd, const std::string& name) {
  if (::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  int e = errno;
  if (e == EEXIST) return e;
  // AT_EMPTY_PATH needs a capability; /proc gives the same without it.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Moves the finished temporary `tmp` to `name`: over an old file when
// `replace`, else only when nothing is there yet.
int Publish(int dirfd, const std::string& tmp, const std::string& name, bool replace) {
  if (replace) return ::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
  if (::renameat2(dirfd, tmp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::linkat(dirfd, tmp.c_str(), dirfd, name.c_str(), 0) != 0) return errno;
  ::unlinkat(dirfd, tmp.c_str(), 0);
  return 0;
}

struct Target {
  fs::path shown;  // the path as the caller gave it, for messages
  fs::path folder;
  std::string name;
  std::optional<struct stat> old;  // the regular file being replaced
  StopRequested stop;              // empty: never
};

void StopIfAsked(const Target& t) {
  if (t.stop && t.stop()) Fail("stopped writing", t.shown, ECANCELED);
}

void Prepare(int fd, const Target& t, std::span<const std::uint8_t> bytes) {
  if (t.old) CopyOwnerAndMode(fd, *t.old, t.shown);
  // Pieces, so that a run being stopped gives up between them; their size
  // keeps every piece but the last aligned for direct writes.
  constexpr std::size_t kStopPiece = std::size_t{64} << 20;
  for (std::size_t off = 0; off < bytes.size(); off += kStopPiece) {
    StopIfAsked(t);
    const std::size_t n = std::min(kStopPiece, bytes.size() - off);
    if (int e = WriteAll(fd, bytes.subspan(off, n))) Fail("cannot write", t.shown, e);
  }
  if (int e = FsyncRetry(fd)) Fail("cannot write", t.shown, e);
  StopIfAsked(t);
}

// Errors of linking an unnamed file that mean this file system or process
// cannot do it at all; any other error (a full disk, say) is the write's.
bool CannotLinkHere(int e) { return e == EPERM || e == ENOENT || e == EOPNOTSUPP || e == EINVAL; }

// O_TMPFILE: the data never has a name until it is complete. Returns false
// when the file system cannot do it, so the caller falls back.
bool WriteViaTmpFile(int dirfd, const Target& t, std::span<const std::uint8_t> bytes,
                     bool replace) {
  Fd fd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  Prepare(fd.get(), t, bytes);
  if (!replace) {
    const int e = LinkTmpFile(fd.get(), dirfd, t.name);
    if (e == 0) return true;
    if (e == EEXIST) Fail("will not replace", t.shown, e);
    if (!CannotLinkHere(e)) Fail("cannot write", t.shown, e);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tmp = TempName(t.name);
    const int e = LinkTmpFile(fd.get(), dirfd, tmp);
    if (e == EEXIST) continue;
    if (e != 0 && !CannotLinkHere(e)) Fail("cannot write", t.shown, e);
    if (e != 0) return false;
    if (int r = Publish(dirfd, tmp, t.name, true)) {
      ::unlinkat(dirfd, tmp.c_str(), 0);
      Fail("cannot replace", t.shown, r);
    }
    return true;
  }
  return false;
}

void WriteViaNamedTemp(int dirfd, const Target& t, std::span<const std::uint8_t> bytes,
                       bool replace) {
  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    tmp = TempName(t.name);
    const int f =
        ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f >= 0) {
      fd.Adopt(f);
      break;
    }
    if (errno != EEXIST) Fail("cannot write", t.shown, errno);
  }
  if (fd.get() < 0) Fail("cannot write", t.shown, EEXIST);
  try {
    Prepare(fd.get(), t, bytes);
    fd.Reset();
    if (int e = Publish(dirfd, tmp, t.name, replace)) {
      Fail(e == EEXIST ? "will not replace" : "cannot replace", t.shown, e);
    }
  } catch (...) {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    throw;
  }
}

void Write(const fs::path& path, std::span<const std::uint8_t> bytes, bool replace,
           bool allow_tmpfile, const StopRequested& stop = {}) {
  if (path.empty()) FailText("cannot write", path, "empty path", ENOENT);
  const fs::path resolved = ResolveOutput(path);
  Target t;
  t.stop = stop;
  t.shown = path;
  t.name = resolved.filename().string();
  if (t.name.empty() || t.name == "." || t.name == "..") Fail("cannot write", path, EISDIR);
  t.folder = resolved.parent_path().empty() ? fs::path(".") : resolved.parent_path();

  Fd dirfd(::open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) Fail("cannot write", path, errno);

  struct stat st;
  if (::fstatat(dirfd.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Renaming over a device node or a FIFO would swap out the node itself.
    if (!S_ISREG(st.st_mode)) FailNotRegular("will not replace", path, st.st_mode);
    if (!replace) Fail("will not replace", path, EEXIST);
    t.old = st;
  } else if (errno != ENOENT) {
    Fail("cannot write", path, errno);
  }

  if (!allow_tmpfile || !WriteViaTmpFile(dirfd.get(), t, bytes, replace)) {
    WriteViaNamedTemp(dirfd.get(), t, bytes, replace);
  }
  // The new name is in place and its data is on disk; a folder that cannot be
  // synced (some file systems refuse) does not undo that, so this is best effort.
  (void)FsyncRetry(dirfd.get());
}

constexpr std::size_t kManyThreadsMin = std::size_t{8} << 20;

int MachineThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
}

// Runs piece(t) for every t in [0, count), each on a thread of its own; a
// piece whose thread cannot be started runs on the caller's thread. Pieces
// must not throw.
template <typename Piece>
void OnThreads(int count, const Piece& piece) {
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(count));  // only a thread's start can fail below
  int started = 1;                                // piece 0 is the caller's
  try {
    for (; started < count; ++started) pool.emplace_back([&piece, t = started] { piece(t); });
  } catch (...) {
  }
  piece(0);
  for (int t = started; t < count; ++t) piece(t);
  for (auto& thread : pool) thread.join();
}

// Reads bytes [0, size) of fd into `into`, large files in pieces on several
// threads. Returns what was read before the first short piece (the file
// shrank), or the errno of the first failing piece in `error`.
std::size_t ReadPieces(int fd, std::uint8_t* into, std::size_t size, int& error) {
  const int pieces = size >= kManyThreadsMin ? MachineThreads() : 1;
  const std::size_t share = (size + pieces - 1) / pieces;
  std::vector<std::size_t> got(static_cast<std::size_t>(pieces), 0);
  std::vector<int> errors(static_cast<std::size_t>(pieces), 0);
  OnThreads(pieces, [&](int t) {
    const std::size_t first = std::min(size, t * share);
    const std::size_t end = std::min(size, first + share);
    std::size_t at = first;
    while (at < end) {
      const ssize_t n =
          ::pread(fd, into + at, std::min(end - at, std::size_t{1} << 30), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) errors[t] = errno;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    got[t] = at - first;
  });
  for (int t = 0; t < pieces; ++t) {
    if (errors[t] != 0) {
      error = errors[t];
      return 0;
    }
    const std::size_t first = std::min(size, t * share);
    if (got[t] < std::min(size, first + share) - first) return first + got[t];
  }
  return size;
}

}  // namespace

std::vector<std::uint8_t> ReadTarget(const std::filesystem::path& path) {
  const std::string action = "cannot read";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) Fail(action, path, errno);
  // Checked before opening: opening some devices has effects of its own.
  if (!S_ISREG(st.st_mode)) FailNotRegular(action, path, st.st_mode);

  // O_NONBLOCK: if the path was swapped for a FIFO since, open must not wait.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) Fail(action, path, errno);
  if (::fstat(fd.get(), &st) != 0) Fail(action, path, errno);
  if (!S_ISREG(st.st_mode)) FailNotRegular(action, path, st.st_mode);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::vector<std::uint8_t> data;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > data.max_size()) Fail(action, path, EFBIG);
  // Room for the padding and check word of an in-place encryption.
  data = cipher::ZeroedBuffer(static_cast<std::size_t>(size), cipher::kEncryptionSpare);
  int error = 0;
  std::size_t got = ReadPieces(fd.get(), data.data(), data.size(), error);
  if (error != 0) Fail(action, path, error);
  if (got == data.size()) {
    // The file may have grown since fstat; read on until its end.
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::pread(fd.get(), chunk, sizeof chunk, static_cast<off_t>(data.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(action, path, errno);
      if (n == 0) break;
      data.insert(data.end(), chunk, chunk + n);
    }
    got = data.size();
  }
  data.resize(got);
  if (data.empty()) FailText(action, path, "the file is empty", 0);
  return data;
}

void WriteAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                 const StopRequested& stop) {
  Write(path, bytes, true, true, stop);
}

void WriteAtomicNew(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Write(path, bytes, false, true);
}

void detail::WriteAtomicWith(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             bool replace, bool allow_tmpfile) {
  Write(path, bytes, replace, allow_tmpfile);
}

}  // namespace lumenwick::run

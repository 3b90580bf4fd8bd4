// The operations of a publish on POSIX systems, each over the table of
// system calls (sys_posix.cpp); the protocol is publish.cpp.
#include <fcntl.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ending_cleanup.h"
#include "final_mode.h"
#include "lumenwick/stream/detail/sys_calls.h"
#include "output_lock.h"
#include "output_target.h"
#include "publish_errors.h"
#include "publish_layer.h"

namespace lumenwick::stream::publishing {

using detail::CurrentUmask;
using detail::OpenAt;
using detail::Sys;

struct TempFile {
  Fd fd;
  bool unnamed = false;
};

void TargetDeleter::operator()(Target* t) const { delete t; }
void TempFileDeleter::operator()(TempFile* f) const { delete f; }

namespace {

SysError Errno(int e) { return {e, 0}; }
SysError LastErrno() { return {errno, 0}; }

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
  // A small write (a small file, a check word) leaves too little to matter:
  // one system call saved per write, two per small file.
  constexpr std::uint64_t kWorthStarting = std::uint64_t{64} << 10;
  if (n < kWorthStarting) return;
  (void)Sys().sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n),
                              SYNC_FILE_RANGE_WRITE);
}

int FsyncRetry(int fd) {
  while (Sys().fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

SysError Look(int dir, const std::string& name, FileStamp& now, bool& file) {
  struct stat st;
  file = false;
  if (Sys().fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastErrno();
  now = StampOf(st);
  file = S_ISREG(st.st_mode);
  return {};
}

}  // namespace

namespace os {

std::string Reason(const SysError& e) { return std::strerror(e.number); }
// A rename replaces a file whoever has it open.
bool HeldOpen(const SysError&) { return false; }

TargetPtr Locate(const std::filesystem::path& path, bool replace, WalkedFolders::Held* held) {
  TargetPtr t(new Target);
  t->shown = path;
  if (held) {
    // The umask does not change within one run over many outputs.
    std::call_once(held->umask_read, [held] { held->umask = CurrentUmask(); });
    t->umask = held->umask;
  }
  // Over many outputs the run's checks looked at every name before the
  // first write: a new one is not looked at again.
  ResolveOutput(path, *t, held, /*name_unseen=*/held && !replace);
  FindOld(*t, path, replace);
  return t;
}

TargetPtr LocateInOpenFolder(int folder, const std::string& name,
                             const std::filesystem::path& shown, bool replace,
                             WalkedFolders::Held* held, std::shared_ptr<const void> kept) {
  TargetPtr t(new Target);
  t->shown = shown;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    Fail("cannot write", shown, EINVAL);
  }
  if (kept) {
    t->dir.Share(folder, std::move(kept));
  } else {
    t->dir.Adopt(Sys().dup(folder));
    if (t->dir.get() < 0) Fail("cannot write", shown, errno);
  }
  t->name = name;
  if (held) {
    std::call_once(held->umask_read, [held] { held->umask = CurrentUmask(); });
    t->umask = held->umask;
    // As for Locate: the run looked at a new output's name already.
    if (!replace) return t;
  }
  FindOld(*t, shown, replace);
  return t;
}

TargetPtr LocateFolder(const std::filesystem::path& folder) {
  TargetPtr t(new Target);
  t->shown = folder;
  t->dir.Adopt(OpenFolder(AT_FDCWD, folder.string()));
  if (t->dir.get() < 0) Fail("cannot write in", folder, errno);
  t->name = "output";
  return t;
}

void CheckReplaceable(Target&) {}
void Lock(Target& t) { LockOld(t); }
bool SameName(const Target& a, const Target& b) { return publishing::SameName(a, b); }

std::optional<FileStamp> OldFound(const Target& t) {
  if (!t.old) return std::nullopt;
  return StampOf(*t.old);
}

std::string OutputName(const Target& t) { return t.name; }

// An unnamed file links into any folder of its file system.
bool NameableIn(const TempFile& f, const Target& from, const Target& to) {
  struct stat here, there;
  return f.unnamed && Sys().fstat(from.dir.get(), &here) == 0 &&
         Sys().fstat(to.dir.get(), &there) == 0 && here.st_dev == there.st_dev;
}

// Readable too: a file that cannot be linked where it must go is copied.
// The kernel applies the umask (or the folder's default ACL) to a final
// mode as it does for any new file.
SysError CreateUnnamed(const Target& t, TempFilePtr& f, bool final_mode) {
  const int fd =
      OpenAt(t.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, final_mode ? 0666 : 0600);
  if (fd < 0) return LastErrno();
  f.reset(new TempFile);
  f->fd.Adopt(fd);
  f->unnamed = true;
  return {};
}

SysError CreateHidden(const Target& t, const std::string& hidden, TempFilePtr& f) {
  const int fd = OpenAt(t.dir.get(), hidden.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return LastErrno();
  f.reset(new TempFile);
  f->fd.Adopt(fd);
  return {};
}

SysError WriteAt(TempFile& f, std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = Sys().pwrite(f.fd.get(), p + done, std::min(n - done, std::size_t{1} << 30),
                                   static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return LastErrno();
    if (w == 0) return Errno(EIO);
    done += static_cast<std::size_t>(w);
  }
  EarlyWriteBack(f.fd.get(), offset, n);
  return {};
}

// Buffered writes in pieces, each one's write-back started at once.
SysError Append(TempFile& f, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (std::size_t off = 0; off < bytes.size(); off += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - off);
    const off_t at = Sys().lseek(f.fd.get(), 0, SEEK_CUR);
    if (int e = WriteBuffered(f.fd.get(), bytes.data() + off, n)) return Errno(e);
    if (at >= 0) EarlyWriteBack(f.fd.get(), static_cast<std::uint64_t>(at), n);
  }
  return {};
}

SysError ReadAt(TempFile& f, std::uint64_t at, std::uint8_t* p, std::size_t n, std::size_t& got) {
  for (;;) {
    const ssize_t r = Sys().pread(f.fd.get(), p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LastErrno();
    got = static_cast<std::size_t>(r);
    return {};
  }
}

SysError Truncate(TempFile& f, std::uint64_t size) {
  while (Sys().ftruncate(f.fd.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return LastErrno();
  }
  return {};
}

bool InMemory(TempFile& f) {
  struct statfs st;
  return Sys().fstatfs(f.fd.get(), &st) == 0 && st.f_type == TMPFS_MAGIC;
}

std::unique_ptr<detail::FileMap> MapForWriting(TempFile& f, std::uint64_t size) {
  return detail::MapFile(f.fd.get(), size);
}

SysError AllocatePages(TempFile& f, detail::FileMap& map, std::uint64_t offset, std::size_t n,
                       bool& none) {
  const int e = map.Populate(offset, n);
  // A kernel without the populate (before Linux 5.14).
  none = e == EINVAL;
  if (e == 0 || none) return {};
  if (e != EFAULT) return Errno(e);
  // A page is refused where a fault would have been SIGBUS: past the end of
  // a file someone cut short, or else a full file system.
  struct stat st;
  if (Sys().fstat(f.fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < offset + n) {
    return Errno(EIO);
  }
  return Errno(ENOSPC);
}

SysError FlushData(TempFile& f) { return Errno(FsyncRetry(f.fd.get())); }

// A rename takes the file as it is.
SysError ReadyToName(TempFile&) { return {}; }

// AT_EMPTY_PATH needs a capability; /proc gives the same without it.
SysError LinkUnnamed(TempFile& f, const Target& t, const std::string& name) {
  if (Sys().linkat(f.fd.get(), "", t.dir.get(), name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno == EEXIST) return LastErrno();
  const std::string proc = "/proc/self/fd/" + std::to_string(f.fd.get());
  if (Sys().linkat(AT_FDCWD, proc.c_str(), t.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  return LastErrno();
}

// File systems without RENAME_NOREPLACE: a hard link fails on an existing
// name too.
SysError NameWithoutReplacing(TempFile&, const Target& t, const std::string& hidden) {
  const int dir = t.dir.get();
  if (Sys().renameat2(dir, hidden.c_str(), dir, t.name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastErrno();
  if (Sys().linkat(dir, hidden.c_str(), dir, t.name.c_str(), 0) != 0) return LastErrno();
  Sys().unlinkat(dir, hidden.c_str(), 0);
  return {};
}

SysError Replace(TempFile&, const Target& t, const std::string& hidden) {
  if (Sys().renameat(t.dir.get(), hidden.c_str(), t.dir.get(), t.name.c_str()) == 0) return {};
  return LastErrno();
}

bool ExchangesNames() { return true; }

SysError Exchange(TempFile&, const Target& t, const std::string& hidden) {
  const int dir = t.dir.get();
  if (Sys().renameat2(dir, hidden.c_str(), dir, t.name.c_str(), RENAME_EXCHANGE) == 0) return {};
  return LastErrno();
}

bool CannotExchangeHere(const SysError& e) {
  return e.number == EINVAL || e.number == ENOSYS || e.number == EOPNOTSUPP ||
         e.number == ENOENT;
}

bool CannotLinkHere(const SysError& e) {
  return e.number == EPERM || e.number == ENOENT || e.number == EOPNOTSUPP ||
         e.number == EINVAL;
}

// A name with nothing at it is ENOENT.
SysError LookAtName(const Target& t, FileStamp& now, bool& file) {
  return Look(t.dir.get(), t.name, now, file);
}

SysError LookAtHidden(TempFile&, const Target& t, const std::string& hidden, FileStamp& now,
                      bool& file) {
  return Look(t.dir.get(), hidden, now, file);
}

SysError RemoveHidden(TempFile&, const Target& t, const std::string& hidden) {
  if (Sys().unlinkat(t.dir.get(), hidden.c_str(), 0) == 0) return {};
  return LastErrno();
}

// Through the lock's descriptor: the caller's own file, mode 0600 and the
// like, while it may be under the hidden name.
bool MakeOldPrivate(Target& t) {
  if (t.lock.get() < 0 || !t.old || !OwnedByCaller(*t.old) || (t.old->st_mode & 077) == 0) {
    return false;
  }
  return Sys().fchmod(t.lock.get(), t.old->st_mode & 07700) == 0;
}

void RestoreOldMode(Target& t) { (void)Sys().fchmod(t.lock.get(), t.old->st_mode & 07777); }

void SetFinalMode(TempFile& f, const Target& t) { SetFinalOwnerAndMode(f.fd.get(), t); }

void Close(TempFile& f) { f.fd.Reset(); }

void FlushFolder(const Target& t) { (void)FsyncRetry(t.dir.get()); }

// syncfs writes the data of every file too.
bool FileSystemFlushCoversData() { return true; }

SysError FileSystemOf(const Target& t, std::uint64_t& id) {
  struct stat st;
  if (Sys().fstat(t.dir.get(), &st) != 0) return LastErrno();
  id = static_cast<std::uint64_t>(st.st_dev);
  return {};
}

SysError FlushFileSystem(const Target& t) {
  if (Sys().syncfs(t.dir.get()) != 0) return LastErrno();
  return {};
}

struct EndingCleanup::Impl {
  CleanupOnSignal signals;
};
EndingCleanup::EndingCleanup() : impl_(std::make_unique<Impl>()) {}
EndingCleanup::~EndingCleanup() = default;
void EndingCleanup::Arm(const Target& t, const std::string& hidden) {
  impl_->signals.Arm(t.dir.get(), hidden);
}
void EndingCleanup::Forget() { impl_->signals.Forget(); }

struct EndingsHeld::Impl {
  EndingSignalsBlocked blocked;
};
EndingsHeld::EndingsHeld() : impl_(std::make_unique<Impl>()) {}
EndingsHeld::~EndingsHeld() = default;

}  // namespace os
}  // namespace lumenwick::stream::publishing

namespace lumenwick::stream {

using namespace publishing;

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

}  // namespace lumenwick::stream

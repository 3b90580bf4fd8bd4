// The publish protocol, written once over the table of system calls: the
// new content in a temporary file only the user can read, written, flushed,
// given the output's name in one step (created only, swapped with the file
// read and checked, or replacing), its final owner and mode, the folder
// flushed; a copy where a link cannot serve. OutputFile is its interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ending_cleanup.h"
#include "final_mode.h"
#include "lumenwick/stream/detail/sys_calls.h"
#include "lumenwick/stream/file_io.h"
#include "output_lock.h"
#include "output_target.h"
#include "publish_errors.h"
#include "temp_name.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using detail::CurrentUmask;
using detail::OpenAt;
using detail::Sys;
using namespace publishing;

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

void Report(const Target& t, Phase phase, std::uint64_t done, std::uint64_t total) {
  if (t.report) t.report(phase, done, total);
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
                 "from '" +
                     kept + "' in its folder (" + std::strerror(e) + ")",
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
  // Over many outputs the run's checks looked at every name before the
  // first write: a new one is not looked at again.
  ResolveOutput(path, t, held, /*name_unseen=*/held && !replace);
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

void OutputFile::ReadFromOwnName(const StreamSource& source) {
  FileStamp read;
  Target& t = s_->target;
  if (!source.Stamp(read)) Fail("cannot replace", t.shown, EINVAL);
  if (!t.old || StampOf(*t.old) != read) {
    FailNotTheFileRead(t.shown, t.old ? StampOf(*t.old) : FileStamp{}, read);
  }
  LockOld(t);
  t.read = read;
}

void OutputFile::Flush() { s_->file->Flush(); }

OutputFile::OutputFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

std::unique_ptr<OutputFile> OutputFile::InOpenFolder(int folder, const std::string& name,
                                                     const std::filesystem::path& shown,
                                                     bool replace, StopRequested stop,
                                                     PhaseReport report) {
  auto s = std::make_unique<State>();
  Target& t = s->target;
  t.stop = std::move(stop);
  t.report = std::move(report);
  t.shown = shown;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    Fail("cannot write", shown, EINVAL);
  }
  t.dir.Adopt(Sys().dup(folder));
  if (t.dir.get() < 0) Fail("cannot write", shown, errno);
  t.name = name;
  FindOld(t, shown, replace);
  LockOld(t);
  s->replace = replace;
  s->file = std::make_unique<PendingFile>(t, replace, /*unnamed=*/true, s->signals);
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(s)));
}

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

std::uint64_t OutputFile::FileSystem() const {
  struct stat st;
  if (Sys().fstat(s_->target.dir.get(), &st) != 0) Fail("cannot flush", s_->target.shown, errno);
  return static_cast<std::uint64_t>(st.st_dev);
}

void OutputFile::FlushFileSystem() const {
  if (Sys().syncfs(s_->target.dir.get()) != 0) {
    Fail("cannot flush", s_->target.shown.parent_path().empty() ? fs::path(".")
                                                                : s_->target.shown.parent_path(),
         errno);
  }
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

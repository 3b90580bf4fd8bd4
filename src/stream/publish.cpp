// The publish protocol, written once for every system over the operations
// of publish_layer.h: the new content in a temporary file only the user can
// read, written, flushed, given the output's name in one step (created
// only, swapped with the file read and checked, or replacing), its final
// owner and mode, the folder flushed; a copy where a link cannot serve.
// OutputFile is its interface.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "publish_errors.h"
#include "publish_layer.h"
#include "temp_name.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using namespace publishing;

// One output as the protocol sees it; `where` is the platform's part.
struct Output {
  fs::path shown;  // the path as the caller gave it, for messages
  StopRequested stop;
  PhaseReport report;
  std::optional<FileStamp> read;  // replace only this file, the one the run read
  TargetPtr where;
};

[[noreturn]] void FailOn(const std::string& action, const fs::path& path, const SysError& e) {
  FailText(action, path, os::Reason(e), e.number);
}

void Report(const Output& o, Phase phase, std::uint64_t done, std::uint64_t total) {
  if (o.report) o.report(phase, done, total);
}

void StopIfAsked(const Output& o) {
  if (o.stop && o.stop()) Fail("stopped writing", o.shown, ECANCELED);
}


// The file read, owned by the caller, readable by nobody else while its
// name is swapped with the new file's: a run stopped after the swap leaves
// it under the hidden name like any leftover. Its mode comes back once it
// has no hidden name (other hard links keep their mode), or stays private
// when it keeps one.
class PrivateWhileSwapped {
 public:
  explicit PrivateWhileSwapped(Target& t) : t_(t), armed_(os::MakeOldPrivate(t)) {}
  PrivateWhileSwapped(const PrivateWhileSwapped&) = delete;
  PrivateWhileSwapped& operator=(const PrivateWhileSwapped&) = delete;
  ~PrivateWhileSwapped() {
    if (armed_) os::RestoreOldMode(t_);
  }
  void KeepPrivate() { armed_ = false; }

 private:
  Target& t_;
  bool armed_;
};

// Test seam: every temporary file gets a hidden name, as where unnamed
// files are missing.
std::atomic<bool> g_no_unnamed{false};
// Test seam: windows on any file system, not only in memory.
std::atomic<bool> g_windows_anywhere{false};

// A piece of the mapped output, let go when done; a page that went away
// (another process cut the file short, an I/O error) is a failed write.
class OutputWindow : public MappedBytes {
 public:
  OutputWindow(detail::FileMap& map, std::uint64_t offset, std::size_t n, const fs::path& shown)
      : map_(map), offset_(offset), n_(n), shown_(shown) {}
  ~OutputWindow() override { map_.Release(offset_, n_); }
  std::uint8_t* data() override { return map_.data() + offset_; }
  void Check() override {
    if (map_.Faulted()) Fail("cannot write", shown_, EIO);
  }

 private:
  detail::FileMap& map_;
  std::uint64_t offset_;
  std::size_t n_;
  const fs::path& shown_;  // the output's, which outlives its pieces
};

// The new content of one output on its way to the disk: a temporary file in
// the output's folder, readable by the caller alone, unnamed where the
// system allows and otherwise under a hidden name. It takes any number of
// pieces, then Publish gives it the output's name in one step. Until then a
// failure, a stop or an ending leaves the folder as it was (an object
// destroyed unpublished removes its hidden name).
class PendingFile {
 public:
  // `unnamed` asks for a file without a name, where the system has them.
  PendingFile(Output& o, bool replace, bool unnamed, os::EndingCleanup& cleanup)
      : o_(&o), replace_(replace), cleanup_(cleanup) {
    if (unnamed && !g_no_unnamed.load()) {
      // A new output is linked straight to its name, never to a hidden one:
      // it can have its final mode from the start (no fchmod per file).
      unnamed_ = !os::CreateUnnamed(target(), file_, /*final_mode=*/!replace);
      final_at_create_ = unnamed_ && !replace;
      if (unnamed_) return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string tmp = TempName(os::OutputName(target()));
      cleanup_.Arm(target(), tmp);
      const SysError e = os::CreateHidden(target(), tmp, file_);
      if (!e) {
        tmp_ = tmp;
        return;
      }
      cleanup_.Forget();
      if (e.number != EEXIST) FailOn("cannot write", o.shown, e);
    }
    Fail("cannot write", o.shown, EEXIST);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  ~PendingFile() {
    if (file_ && !tmp_.empty()) (void)os::RemoveHidden(*file_, target(), tmp_);
    cleanup_.Forget();
  }

  TempFile& file() { return *file_; }
  bool unnamed() const { return unnamed_; }
  // It takes another output instead (one it can be named in).
  void Retarget(Output& o, bool replace) {
    o_ = &o;
    replace_ = replace;
  }

  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
    if (const SysError e = os::WriteAt(*file_, offset, p, n)) FailOn("cannot write", o_->shown, e);
  }

  void Truncate(std::uint64_t size) {
    Unmap();  // the pieces are all written
    if (const SysError e = os::Truncate(*file_, size)) FailOn("cannot write", o_->shown, e);
  }

  // Only for a file in memory: there each page a write adds is allocated and
  // zeroed under the file's lock, one writer at a time, while windows let
  // every worker allocate its own. On a disk, writes keep their early
  // write-back and the file system's own errors.
  bool SizeForWindows(std::uint64_t size) {
    if (!g_windows_anywhere.load() && !os::InMemory(*file_)) return false;
    Truncate(size);
    map_ = os::MapForWriting(*file_, size);
    return map_ != nullptr;
  }

  // Null where pages cannot be allocated in advance: a write serves, which
  // reports a full file system as it happens.
  std::unique_ptr<MappedBytes> WindowAt(std::uint64_t offset, std::size_t n) {
    if (!map_) return nullptr;
    bool none = false;
    if (const SysError e = os::AllocatePages(*file_, *map_, offset, n, none)) {
      FailOn("cannot write", o_->shown, e);
    }
    if (none) return nullptr;
    return std::make_unique<OutputWindow>(*map_, offset, n, o_->shown);
  }

  // Once the pieces are written, before the file is cut, flushed or named.
  void Unmap() { map_.reset(); }

  void Append(std::span<const std::uint8_t> bytes) {
    // Pieces, so that a run being stopped gives up between them.
    constexpr std::size_t kStopPiece = std::size_t{64} << 20;
    for (std::size_t off = 0; off < bytes.size(); off += kStopPiece) {
      StopIfAsked(*o_);
      Report(*o_, Phase::kWrite, off, bytes.size());
      const std::size_t n = std::min(kStopPiece, bytes.size() - off);
      if (const SysError e = os::Append(*file_, bytes.subspan(off, n))) {
        FailOn("cannot write", o_->shown, e);
      }
    }
    Report(*o_, Phase::kWrite, bytes.size(), bytes.size());
  }

  // Flushes the data to disk, once.
  void Flush() {
    Unmap();
    if (flushed_) return;
    Report(*o_, Phase::kFlush, 0, 0);
    if (const SysError e = os::FlushData(*file_)) FailOn("cannot write", o_->shown, e);
    flushed_ = true;
  }

  // Flushes the data, gives the file the output's name and then its final
  // owner and mode. Returns false only for an unnamed file that this file
  // system or process cannot link at all: nothing is published then, and
  // the caller writes again under a hidden name.
  bool Publish(bool flush = true) {
    Unmap();
    if (flush) {
      Flush();
    } else {
      Report(*o_, Phase::kFlush, 0, 0);
    }
    StopIfAsked(*o_);
    if (unnamed_) {
      if (!PublishUnnamed()) return false;
    } else {
      GiveName();
    }
    if (!final_at_create_) os::SetFinalMode(*file_, target());
    os::Close(*file_);
    return true;
  }

 private:
  Target& target() const { return *o_->where; }

  // The hidden name becomes the output's name.
  void GiveName() {
    if (const SysError e = os::ReadyToName(*file_)) FailOn("cannot write", o_->shown, e);
    if (replace_ && o_->read) return GiveNameOverFileRead();
    const SysError e = replace_ ? os::Replace(*file_, target(), tmp_)
                                : os::NameWithoutReplacing(*file_, target(), tmp_);
    if (e) {
      if (e.number == EEXIST) Fail("will not replace", o_->shown, EEXIST);
      if (os::HeldOpen(e)) FailHeldOpen(o_->shown);
      FailOn("cannot replace", o_->shown, e);
    }
    Named();
  }

  void Named() {
    tmp_.clear();
    cleanup_.Forget();
  }

  // Fails unless the output's name holds the file read, unchanged.
  void RequireFileReadAtName() {
    FileStamp now;
    bool file = false;
    const SysError error = os::LookAtName(target(), now, file);
    if (error || !file || now != *o_->read) {
      if (error) FailOn("cannot replace", o_->shown, error);
      FailNotTheFileRead(o_->shown, now, *o_->read);
    }
  }

  // Replaces the file the run read, and only that file unchanged: where
  // the system swaps two names in one step they are swapped and what came
  // out is checked, anything else swapped back; ending signals wait
  // meanwhile, since the hidden name may hold the other file for a moment.
  // Elsewhere the check comes just before the replacing: a file put in
  // place between the two is replaced.
  void GiveNameOverFileRead() {
    const FileStamp& read = *o_->read;
    os::EndingsHeld held;
    // Looked at first: a file put in its place meanwhile (an editor's save)
    // is refused here, rather than swapped out under a hidden name that a
    // stop would leave it in.
    RequireFileReadAtName();
    if (os::ExchangesNames()) {
      PrivateWhileSwapped private_old(target());
      const SysError swapped = os::Exchange(*file_, target(), tmp_);
      if (!swapped) {
        FileStamp now;
        bool file = false;
        const SysError error = os::LookAtHidden(*file_, target(), tmp_, now, file);
        if (!error && file && now == read) {
          if (os::RemoveHidden(*file_, target(), tmp_)) private_old.KeepPrivate();
          Named();
          return;
        }
        if (const SysError back = os::Exchange(*file_, target(), tmp_)) {
          // The other file is under the hidden name: it must stay.
          const std::string kept = tmp_;
          Named();
          FailText("cannot replace", o_->shown,
                   "it was replaced while it was read, and the newer file could not be put back "
                   "from '" +
                       kept + "' in its folder (" + os::Reason(back) + ")",
                   back.number);
        }
        if (error) FailOn("cannot replace", o_->shown, error);  // the destructor removes tmp_
        FailNotTheFileRead(o_->shown, now, read);
      }
      if (!os::CannotExchangeHere(swapped)) FailOn("cannot replace", o_->shown, swapped);
      RequireFileReadAtName();
    }
    if (const SysError e = os::Replace(*file_, target(), tmp_)) {
      if (os::HeldOpen(e)) FailHeldOpen(o_->shown);
      FailOn("cannot replace", o_->shown, e);
    }
    Named();
  }

  bool PublishUnnamed() {
    if (!replace_) {
      const SysError e = os::LinkUnnamed(*file_, target(), os::OutputName(target()));
      if (!e) return true;
      if (e.number == EEXIST) FailOn("will not replace", o_->shown, e);
      if (!os::CannotLinkHere(e)) FailOn("cannot write", o_->shown, e);
      return false;
    }
    // Made for a new name only, it is not private: a copy takes the
    // hidden name instead.
    if (final_at_create_) return false;
    // A name of its own first, renamed over the old file at once: the only
    // moment the complete new file has a hidden name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string tmp = TempName(os::OutputName(target()));
      cleanup_.Arm(target(), tmp);
      const SysError e = os::LinkUnnamed(*file_, target(), tmp);
      if (e) cleanup_.Forget();
      if (e.number == EEXIST) continue;
      if (e && !os::CannotLinkHere(e)) FailOn("cannot write", o_->shown, e);
      if (e) return false;
      tmp_ = tmp;
      GiveName();  // on failure the destructor removes tmp_
      return true;
    }
    return false;
  }

  Output* o_;
  bool replace_;
  os::EndingCleanup& cleanup_;
  TempFilePtr file_;
  std::unique_ptr<detail::FileMap> map_;  // after file_: unmapped before it is closed
  bool unnamed_ = false;
  bool final_at_create_ = false;  // created with the output's final mode
  bool flushed_ = false;
  std::string tmp_;  // the hidden name while it exists
};

// Copies the first `size` bytes of `from` into `to`.
void CopyInto(TempFile& from, std::uint64_t size, PendingFile& to, const fs::path& shown) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> buffer(kPiece);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    std::size_t got = 0;
    if (const SysError e = os::ReadAt(from, at, buffer.data(), want, got)) {
      FailOn("cannot write", shown, e);
    }
    if (got == 0) Fail("cannot write", shown, EIO);
    to.Append(std::span(buffer.data(), got));
    at += got;
  }
}

// Publishes `file` as `o`; an unnamed file that cannot be linked there is
// copied into a hidden name of its own first.
void PublishOrCopy(PendingFile& file, Output& o, bool replace, std::uint64_t size,
                   os::EndingCleanup& cleanup, bool flushed = false) {
  if (file.Publish(!flushed)) return;
  PendingFile named(o, replace, /*unnamed=*/false, cleanup);
  CopyInto(file.file(), size, named, o.shown);
  named.Publish();
}

std::atomic<bool> g_publish_by_copy{false};

}  // namespace

void detail::PublishByCopyForTesting(bool on) { g_publish_by_copy.store(on); }
void detail::NoUnnamedFilesForTesting(bool on) { g_no_unnamed.store(on); }
void detail::WindowsAnywhereForTesting(bool on) { g_windows_anywhere.store(on); }

struct OutputFile::State {
  Output target;
  Output chosen;  // PublishAs's output
  bool replace = true;
  os::EndingCleanup cleanup;
  std::unique_ptr<PendingFile> file;
  std::atomic<std::uint64_t> size{0};
  std::unique_ptr<Output> read;  // the file read, where it is not `target`
};

OutputFile::OutputFile(const std::filesystem::path& path, bool replace, StopRequested stop,
                       PhaseReport report, WalkedFolders* folders)
    : s_(std::make_unique<State>()) {
  Output& o = s_->target;
  o.stop = std::move(stop);
  o.report = std::move(report);
  o.shown = path;
  o.where = os::Locate(path, replace, folders ? &folders->held() : nullptr);
  os::CheckReplaceable(*o.where);
  os::Lock(*o.where);
  s_->replace = replace;
  s_->file = std::make_unique<PendingFile>(o, replace, /*unnamed=*/true, s_->cleanup);
}

void OutputFile::ReadFrom(const std::filesystem::path& path, const StreamSource& source) {
  FileStamp read;
  if (!source.Stamp(read)) return;  // no file by a name (standard input)
  auto r = std::make_unique<Output>();
  r->shown = path;
  try {
    r->where = os::Locate(path, true, nullptr);
  } catch (const FileError& e) {
    // A name no output may take (a directory, a device): nothing to guard.
    // Any other failure must not let the output replace it unchecked.
    if (e.error_number() == EISDIR || e.error_number() == EINVAL) return;
    throw;
  }
  Output& o = os::SameName(*r->where, *s_->target.where) ? s_->target : *r;
  const std::optional<FileStamp> old = os::OldFound(*o.where);
  if (!old || *old != read) FailNotTheFileRead(path, old ? *old : FileStamp{}, read);
  os::Lock(*o.where);
  o.read = read;
  if (&o == r.get()) s_->read = std::move(r);
}

void OutputFile::ReadFromOwnName(const StreamSource& source) {
  FileStamp read;
  Output& o = s_->target;
  if (!source.Stamp(read)) Fail("cannot replace", o.shown, EINVAL);
  const std::optional<FileStamp> old = os::OldFound(*o.where);
  if (!old || *old != read) FailNotTheFileRead(o.shown, old ? *old : FileStamp{}, read);
  os::Lock(*o.where);
  o.read = read;
}

void OutputFile::Flush() { s_->file->Flush(); }

OutputFile::OutputFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

std::unique_ptr<OutputFile> OutputFile::InOpenFolder(int folder, const std::string& name,
                                                     const std::filesystem::path& shown,
                                                     bool replace, StopRequested stop,
                                                     PhaseReport report, WalkedFolders* run,
                                                     std::shared_ptr<const void> kept) {
  auto s = std::make_unique<State>();
  Output& o = s->target;
  o.stop = std::move(stop);
  o.report = std::move(report);
  o.shown = shown;
  o.where = os::LocateInOpenFolder(folder, name, shown, replace, run ? &run->held() : nullptr,
                                   std::move(kept));
  os::Lock(*o.where);
  s->replace = replace;
  s->file = std::make_unique<PendingFile>(o, replace, /*unnamed=*/true, s->cleanup);
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(s)));
}

std::unique_ptr<OutputFile> OutputFile::InFolder(const std::filesystem::path& folder,
                                                 StopRequested stop) {
  auto s = std::make_unique<State>();
  Output& o = s->target;
  o.stop = std::move(stop);
  o.shown = folder;
  o.where = os::LocateFolder(folder);
  s->file = std::make_unique<PendingFile>(o, true, /*unnamed=*/true, s->cleanup);
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(s)));
}

OutputFile::~OutputFile() = default;

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  s_->file->WriteAt(offset, p, n);
  for (std::uint64_t end = offset + n, seen = s_->size.load();
       end > seen && !s_->size.compare_exchange_weak(seen, end);) {
  }
}

void OutputFile::Truncate(std::uint64_t size) {
  s_->file->Truncate(size);
  s_->size.store(size);
}

bool OutputFile::SizeForWindows(std::uint64_t size) {
  if (!s_->file->SizeForWindows(size)) return false;
  s_->size.store(size);
  return true;
}

std::unique_ptr<MappedBytes> OutputFile::WindowAt(std::uint64_t offset, std::size_t n) {
  return s_->file->WindowAt(offset, n);
}

void OutputFile::Publish() {
  PublishOrCopy(*s_->file, s_->target, s_->replace, s_->size.load(), s_->cleanup);
  os::FlushFolder(*s_->target.where);
}

void OutputFile::PublishFlushed() {
  PublishOrCopy(*s_->file, s_->target, s_->replace, s_->size.load(), s_->cleanup,
                os::FileSystemFlushCoversData());
}

std::uint64_t OutputFile::FileSystem() const {
  std::uint64_t id = 0;
  if (const SysError e = os::FileSystemOf(*s_->target.where, id)) {
    FailOn("cannot flush", s_->target.shown, e);
  }
  return id;
}

void OutputFile::FlushFileSystem() const {
  if (const SysError e = os::FlushFileSystem(*s_->target.where)) {
    const fs::path& shown = s_->target.shown;
    FailOn("cannot flush", shown.parent_path().empty() ? fs::path(".") : shown.parent_path(), e);
  }
}

void OutputFile::PublishAs(const std::filesystem::path& path, bool replace) {
  Output& o = s_->chosen;
  o.stop = s_->target.stop;
  o.shown = path;
  o.where = os::Locate(path, replace, nullptr);
  os::CheckReplaceable(*o.where);
  if (s_->read && os::SameName(*o.where, *s_->read->where)) {
    o.read = s_->read->read;  // locked since the read began
  } else if (os::SameName(*o.where, *s_->target.where) && s_->target.read) {
    o.read = s_->target.read;
  } else {
    os::Lock(*o.where);
  }
  if (!g_publish_by_copy.load() &&
      os::NameableIn(s_->file->file(), *s_->target.where, *o.where)) {
    // No byte is copied.
    s_->file->Retarget(o, replace);
    PublishOrCopy(*s_->file, o, replace, s_->size.load(), s_->cleanup);
  } else {
    // Another file system or folder: a copy there, published as any output
    // is; this one goes.
    if (const SysError e = os::FlushData(s_->file->file())) FailOn("cannot write", path, e);
    PendingFile copy(o, replace, /*unnamed=*/true, s_->cleanup);
    CopyInto(s_->file->file(), s_->size.load(), copy, path);
    PublishOrCopy(copy, o, replace, s_->size.load(), s_->cleanup);
    s_->file.reset();
  }
  os::FlushFolder(*o.where);
}

}  // namespace lumenwick::stream

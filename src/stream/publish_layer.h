#pragma once
// What a publish asks of the system, one operation a step. Each makes
// system calls only (publish_layer_posix.cpp, publish_layer_win32.cpp); the
// protocol above (publish.cpp) chooses the steps, their order and what a
// failure means. Where a system has no such step, its operation says so.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lumenwick/stream/file_io.h"
#include "mapping.h"

namespace lumenwick::stream::publishing {

// A call that failed: its errno, and the system's own code where it has
// codes of its own (Windows), which its message is worded from.
struct SysError {
  int number = 0;
  unsigned long code = 0;
  explicit operator bool() const { return number != 0; }
};

// Where an output goes: its folder, its name, the file there now and the
// lock on it, as the platform holds them.
struct Target;
struct TargetDeleter {
  void operator()(Target* t) const;
};
using TargetPtr = std::unique_ptr<Target, TargetDeleter>;

// The temporary file that takes the new content.
struct TempFile;
struct TempFileDeleter {
  void operator()(TempFile* f) const;
};
using TempFilePtr = std::unique_ptr<TempFile, TempFileDeleter>;

namespace os {

// The system's words for a failure.
std::string Reason(const SysError& e);
// A failure to give a name because another program holds the file open.
bool HeldOpen(const SysError& e);

// Where the output at `path` goes, its file there (refused unless a regular
// file; anything there without `replace` is EEXIST). Throws FileError.
TargetPtr Locate(const std::filesystem::path& path, bool replace, WalkedFolders::Held* held);
// `name` in the folder open on `folder` (POSIX; the descriptor is copied
// unless `kept` keeps it open), a link there refused; `held` as for Locate.
// Throws FileError.
TargetPtr LocateInOpenFolder(int folder, const std::string& name,
                             const std::filesystem::path& shown, bool replace,
                             WalkedFolders::Held* held, std::shared_ptr<const void> kept);
// The folder `folder` itself, for a name given later; "output" the stem of
// a hidden name. Throws FileError.
TargetPtr LocateFolder(const std::filesystem::path& folder);
// Refuses now what the naming would refuse later: the old file held open.
void CheckReplaceable(Target& t);
// Locks the old file against other runs (see output_lock.h).
void Lock(Target& t);
bool SameName(const Target& a, const Target& b);
// The file that Locate found at the name, if any.
std::optional<FileStamp> OldFound(const Target& t);
// The output's name (UTF-8): the stem of its hidden names.
std::string OutputName(const Target& t);
// Whether `f`, made for `from`, can get a name in the folder of `to`
// without its bytes being copied.
bool NameableIn(const TempFile& f, const Target& from, const Target& to);

// A file with no name in the folder of `t`, where the system has them;
// `final_mode`: with the mode a new file gets (nobody can open a file that
// has no name, and it gets one only as the output), else the caller's alone.
SysError CreateUnnamed(const Target& t, TempFilePtr& f, bool final_mode);
// A new file `hidden` in the folder of `t`, readable by the caller alone.
SysError CreateHidden(const Target& t, const std::string& hidden, TempFilePtr& f);
SysError WriteAt(TempFile& f, std::uint64_t offset, const std::uint8_t* p, std::size_t n);
// After what was written so far.
SysError Append(TempFile& f, std::span<const std::uint8_t> bytes);
// Up to `n` bytes at `at`; `got` 0 at the end.
SysError ReadAt(TempFile& f, std::uint64_t at, std::uint8_t* p, std::size_t n, std::size_t& got);
SysError Truncate(TempFile& f, std::uint64_t size);
// Whether the file lives in memory (a file system of memory pages).
bool InMemory(TempFile& f);
// The first `size` bytes of `f` mapped for writing; null where this system
// or file system cannot (then writes serve).
std::unique_ptr<detail::FileMap> MapForWriting(TempFile& f, std::uint64_t size);
// The pages of [offset, offset + n) of `map`, the mapping of `f`,
// allocated for writing now. `none`: this system cannot say in advance
// (then writes serve).
SysError AllocatePages(TempFile& f, detail::FileMap& map, std::uint64_t offset, std::size_t n,
                       bool& none);
// The data on the disk.
SysError FlushData(TempFile& f);
// Whatever the system needs before a hidden file can take another name.
SysError ReadyToName(TempFile& f);
// Gives the unnamed `f` the name `name` in the folder of `t`, never over a file.
SysError LinkUnnamed(TempFile& f, const Target& t, const std::string& name);
// Gives the hidden file the output's name unless something has it.
SysError NameWithoutReplacing(TempFile& f, const Target& t, const std::string& hidden);
// Gives the hidden file the output's name over what has it.
SysError Replace(TempFile& f, const Target& t, const std::string& hidden);
// Whether the system can swap two names in one step.
bool ExchangesNames();
// Swaps the hidden name and the output's; a system or file system without
// the swap says so by an error CannotExchangeHere accepts.
SysError Exchange(TempFile& f, const Target& t, const std::string& hidden);
bool CannotExchangeHere(const SysError& e);
// Whether an unnamed file cannot be linked here at all (rather than a
// failure of this one link, such as a full disk).
bool CannotLinkHere(const SysError& e);
// What is at the output's name (`file`: a regular file) or at the hidden
// name now. A name with nothing at it may be no error (`file` false).
SysError LookAtName(const Target& t, FileStamp& now, bool& file);
SysError LookAtHidden(TempFile& f, const Target& t, const std::string& hidden, FileStamp& now,
                      bool& file);
SysError RemoveHidden(TempFile& f, const Target& t, const std::string& hidden);
// The old file readable by the caller alone while its name is swapped;
// false when it needs no change or cannot be changed.
bool MakeOldPrivate(Target& t);
void RestoreOldMode(Target& t);
// The published file's final owner and mode (or permissions).
void SetFinalMode(TempFile& f, const Target& t);
void Close(TempFile& f);
// The folder's entries on the disk, where the system can flush a folder.
void FlushFolder(const Target& t);
// Whether FlushFileSystemsOf also flushed the files' data.
bool FileSystemFlushCoversData();
// The file system that holds the folder of `t` (0 where none is told apart),
// and a flush of all its files through that folder as held.
SysError FileSystemOf(const Target& t, std::uint64_t& id);
SysError FlushFileSystem(const Target& t);

// Removes a hidden name if the program is ended meanwhile, where the
// system would not.
class EndingCleanup {
 public:
  EndingCleanup();
  EndingCleanup(const EndingCleanup&) = delete;
  EndingCleanup& operator=(const EndingCleanup&) = delete;
  ~EndingCleanup();
  void Arm(const Target& t, const std::string& hidden);
  void Forget();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Ending signals wait while a step must not be cut in two.
class EndingsHeld {
 public:
  EndingsHeld();
  EndingsHeld(const EndingsHeld&) = delete;
  EndingsHeld& operator=(const EndingsHeld&) = delete;
  ~EndingsHeld();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
}  // namespace lumenwick::stream::publishing

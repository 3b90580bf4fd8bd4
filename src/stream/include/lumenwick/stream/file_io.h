#pragma once
// The safe publication of an output file and the file errors, shared by the
// window and the command line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumenwick/stream/phase_report.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::stream {

// A file operation that failed; what() carries the path and the system's reason.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& what, int error_number)
      : std::runtime_error(what), error_number_(error_number) {}
  int error_number() const { return error_number_; }  // errno, 0 when none applies

 private:
  int error_number_;
};

// Which file an open descriptor reads: equal for two opens of one file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file as a run found it when it began to read it: another file at its
// name, or a new size or modification time, is no longer the file read.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // since the epoch; 100 ns steps on Windows
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

using StopRequested = std::function<bool()>;

// Flushes every file of the file systems that hold `folders` to the disk,
// once each (on Windows, where a volume flush needs an administrator, it
// does nothing and PublishFlushed flushes as Publish does). Throws FileError.
void FlushFileSystemsOf(const std::vector<std::filesystem::path>& folders);

// Walks the way to the folder of an output at `path` as OutputFile does and
// throws the FileError it would meet there: a link that is not followed
// (EACCES), a missing folder (ENOENT). Nothing is written.
void CheckOutputFolder(const std::filesystem::path& path);

// The folders of a run over many outputs, each walked and checked once: the
// outputs after the first in a folder start from the descriptor held, so a
// folder renamed or replaced during the run cannot redirect them. The umask
// is read once too. Shared by threads; holds one descriptor per folder (on
// Windows nothing).
class WalkedFolders {
 public:
  WalkedFolders();
  ~WalkedFolders();
  WalkedFolders(const WalkedFolders&) = delete;
  WalkedFolders& operator=(const WalkedFolders&) = delete;
  struct Held;
  Held& held() { return *held_; }

 private:
  std::unique_ptr<Held> held_;
};

// The new content of one output, written at offsets while it is made: a
// temporary file only the user can read, in the folder that gets it, unnamed
// where the file system allows and otherwise under a hidden name. Publish
// gives it the output's name in one step under the rules below;
// destroyed unpublished it leaves nothing behind. Writes start their
// write-back at once, so the flush before the name has little left to do.
//
// Publish flushes the file, gives it the caller as owner, replaces (or
// creates) the output in one rename and syncs the folder. On any failure the
// old file is untouched and no temporary file is left; SIGINT, SIGTERM and
// SIGHUP before the name remove it too before they end the program. A
// replaced file of the caller's own keeps its permission bits and group; any
// other file gets the caller as owner and the mode of a new file (0666 less
// the umask). A symbolic link at the path is followed to the file it names,
// which gets the new content while the link stays; a dangling link is
// refused, and so is a link of another user in a sticky folder everyone may
// write to (unless the folder is that user's). An existing directory, FIFO or
// device at the (followed) path is refused, never replaced. `stop`, when
// given, is asked before the file gets its name; when it answers true the
// publication ends with FileError(ECANCELED) and nothing is replaced.

class OutputFile : public StreamSink {
 public:
  // For `path`, resolved and checked now: replaced (`replace`) or only
  // created; without `replace`, something at `path` (now or when the name is
  // given, checked atomically then) is FileError with EEXIST. Throws
  // FileError. `report` hears kFlush before the data is flushed. `folders`,
  // when given, holds the folder for the next outputs in it; a new output's
  // name is then not looked at now (the run's checks did before the first
  // write): what is there when the name is given is EEXIST then.
  OutputFile(const std::filesystem::path& path, bool replace, StopRequested stop = {},
             PhaseReport report = {}, WalkedFolders* folders = nullptr);
  // For `name` in the folder open on `folder` (POSIX; the descriptor is
  // copied): every step after is relative to that folder, so nothing done to
  // the folders on its path meanwhile can lead the output elsewhere. A link
  // at `name` is not followed but refused. `shown` names it in messages.
  // `run`, when given, is the run over many outputs: the umask is read once,
  // and a new output's name is not looked at now (EEXIST when the name is
  // given). `kept`, when given, keeps `folder` open as long as the output
  // needs it, and the descriptor is not copied.
  static std::unique_ptr<OutputFile> InOpenFolder(int folder, const std::string& name,
                                                  const std::filesystem::path& shown,
                                                  bool replace, StopRequested stop = {},
                                                  PhaseReport report = {},
                                                  WalkedFolders* run = nullptr,
                                                  std::shared_ptr<const void> kept = {});
  // In `folder`, for a name chosen later with PublishAs.
  static std::unique_ptr<OutputFile> InFolder(const std::filesystem::path& folder,
                                              StopRequested stop = {});
  ~OutputFile() override;

  bool Positional() const override { return true; }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override;  // any thread
  void Truncate(std::uint64_t size) override;
  // Windows where the file is in memory (see stream.h).
  bool SizeForWindows(std::uint64_t size) override;
  std::unique_ptr<MappedBytes> WindowAt(std::uint64_t offset, std::size_t n) override;

  // The run reads `source`, the file at `path`, and may replace it: that
  // file is locked against other runs from now on, and the output is
  // published over its name only while the name still refers to that very
  // file, unchanged (FileError EAGAIN otherwise, with nothing published and
  // the file left as it is). Throws FileError EBUSY, naming the other run,
  // when another run holds the lock, and EAGAIN when the file at `path` is
  // no longer the one `source` opened.
  void ReadFrom(const std::filesystem::path& path, const StreamSource& source);
  // The same for the file at the output's own name (an in-place run), found
  // where the output was, never by a path again.
  void ReadFromOwnName(const StreamSource& source);

  // Flushes it to disk; Publish does so itself when this was not called.
  void Flush();
  // Flushes it and gives it its name; then applies its final mode.
  void Publish();
  // Only gives it its name: for many outputs, whose data the caller flushed
  // all at once (FlushFileSystemsOf) since their last write, and whose names
  // it flushes so afterwards. A name still never points at unflushed data.
  void PublishFlushed();
  // The file system that holds its folder (0 where none is told apart), and
  // a flush of every file of it through that folder as held, never by a
  // path: for many outputs, one flush per file system before their
  // PublishFlushed and one after. Throws FileError.
  std::uint64_t FileSystem() const;
  void FlushFileSystem() const;
  // The same under `path`: by a link when `path` lies on the same file
  // system, by a copy otherwise.
  void PublishAs(const std::filesystem::path& path, bool replace);

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

namespace detail {
// Test seam: PublishAs copies even within one file system.
void PublishByCopyForTesting(bool on);
// Test seam: every temporary file gets a hidden name, as on file systems
// without unnamed files.
void NoUnnamedFilesForTesting(bool on);
// Test seam: outputs are written through windows on any file system.
void WindowsAnywhereForTesting(bool on);
}  // namespace detail

}  // namespace lumenwick::stream

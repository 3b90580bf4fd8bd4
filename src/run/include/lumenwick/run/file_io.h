#pragma once
// Whole-file reading and the safe replacement of an output file, shared by
// the window and the command line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumenwick/run/phase_report.h"
#include "lumenwick/run/stream.h"

namespace lumenwick::run {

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

// Reads a regular file whole. Throws FileError for a missing or unreadable
// file, a directory or other non-regular file, and an empty file. `id`, when
// given, gets the identity of the file that was read.
std::vector<std::uint8_t> ReadTarget(const std::filesystem::path& path, FileId* id = nullptr);

// Replaces (or creates) `path` with exactly `bytes`: written to a temporary
// file in the same folder (mode 0600 until just before it is published),
// flushed, then renamed over `path`. On any failure the old file is untouched
// and no temporary file is left; SIGINT, SIGTERM and SIGHUP during the write
// remove it too before they end the program. A replaced file of the caller's
// own keeps its permission bits and group; any other file gets the caller as
// owner and the mode of a new file (0666 less the umask). Throws FileError.
//
// A symbolic link at `path` is followed to the file it names, which gets the
// new content while the link stays; a dangling link is refused, and so is a
// link of another user in a sticky folder everyone may write to (unless the
// folder is that user's). An existing directory, FIFO or device at the
// (followed) path is refused, never replaced.
//
// `stop`, when given, is asked between pieces of the write and once more
// before the new file gets its name; when it answers true the write ends with
// FileError(ECANCELED) and nothing is replaced.
//
// `report`, when given, hears kWrite before every piece and at its end, then
// kFlush before the data is flushed to disk (phase_report.h).
using StopRequested = std::function<bool()>;
void WriteAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                 const StopRequested& stop = {}, const PhaseReport& report = {});

// The same, but only when nothing exists at `path` yet; checked atomically at
// the moment the finished file gets its name. Throws FileError with EEXIST
// (the disk unchanged) when something is there.
void WriteAtomicNew(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    const PhaseReport& report = {});

// The new content of one output, written at offsets while it is made: a
// temporary file only the user can read, in the folder that gets it, unnamed
// where the file system allows and otherwise under a hidden name. Publish
// flushes it and gives it the output's name in one step (a rename, or a link
// of the unnamed file), so an existing file is replaced whole or not at all;
// a link at the path is followed to the file it names, refused when it leads
// nowhere or is another user's in a sticky folder. Destroyed unpublished it
// leaves nothing behind. Writes start their write-back at once, so the flush
// before the name has little left to do.
// Flushes every file of the file systems that hold `folders` to the disk,
// once each (on Windows, where a volume flush needs an administrator, it
// does nothing and PublishFlushed flushes as Publish does). Throws FileError.
void FlushFileSystemsOf(const std::vector<std::filesystem::path>& folders);

class OutputFile : public StreamSink {
 public:
  // For `path`, resolved and checked now: replaced (`replace`) or only
  // created, refused with EEXIST at the publish when something is there by
  // then. Throws FileError.
  // `report` hears of the flush.
  OutputFile(const std::filesystem::path& path, bool replace, StopRequested stop = {},
             PhaseReport report = {});
  // In `folder`, for a name chosen later with PublishAs.
  static std::unique_ptr<OutputFile> InFolder(const std::filesystem::path& folder,
                                              StopRequested stop = {});
  ~OutputFile() override;

  bool Positional() const override { return true; }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override;  // any thread
  void Truncate(std::uint64_t size) override;

  // Flushes it and gives it its name.
  void Publish();
  // Only gives it its name: for many outputs, whose data the caller flushed
  // all at once (FlushFileSystemsOf) since their last write, and whose names
  // it flushes so afterwards. A name still never points at unflushed data.
  void PublishFlushed();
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

// WriteAtomic (replace) or WriteAtomicNew; `allow_tmpfile` false forces the
// named hidden temporary that file systems without O_TMPFILE get, for tests.
void WriteAtomicWith(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     bool replace, bool allow_tmpfile, const StopRequested& stop = {},
                     const PhaseReport& report = {});
}  // namespace detail

}  // namespace lumenwick::run

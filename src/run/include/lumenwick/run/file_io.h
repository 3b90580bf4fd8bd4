#pragma once
// Whole-file reading and the safe replacement of an output file, shared by
// the window and the command line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumenwick/run/phase_report.h"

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

namespace detail {
// WriteAtomic (replace) or WriteAtomicNew; `allow_tmpfile` false forces the
// named hidden temporary that file systems without O_TMPFILE get, for tests.
void WriteAtomicWith(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     bool replace, bool allow_tmpfile, const StopRequested& stop = {},
                     const PhaseReport& report = {});
}  // namespace detail

}  // namespace lumenwick::run
